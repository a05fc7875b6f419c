#include "client_log/export_archive.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <optional>
#include <thread>

namespace client_log {
namespace {

// zlib's own default level, the level `zip -6` and most archivers use: log text gains little
// from a higher one and costs several times the time.
constexpr int kDeflateLevel = 6;
// Without ZIP64 every size and offset is 32 bits and the entry count 16; logs are rotated well
// below that, so an export past it is refused rather than written in the larger format.
constexpr std::uint64_t kMaxZip32 = std::numeric_limits<std::uint32_t>::max();
constexpr std::size_t kMaxEntries = std::numeric_limits<std::uint16_t>::max();
constexpr std::uint16_t kVersion20 = 20;  // Deflate; upper byte 0: attributes as on MS-DOS
constexpr std::uint16_t kMethodDeflate = 8;

struct DeflatedEntry {
  std::string data;  // raw Deflate stream, no zlib header
  std::uint32_t crc = 0;
  std::optional<std::string> error;
};

// zlib counts in uInt; feed longer inputs in steps it can hold.
constexpr std::size_t kZlibStep = std::numeric_limits<uInt>::max();

DeflatedEntry deflate_entry(const std::string& content) {
  DeflatedEntry result;
  uLong crc = crc32(0L, Z_NULL, 0);
  for (std::size_t at = 0; at < content.size(); at += kZlibStep) {
    const std::size_t step = std::min(kZlibStep, content.size() - at);
    crc = crc32(crc, reinterpret_cast<const Bytef*>(content.data() + at), static_cast<uInt>(step));
  }
  result.crc = static_cast<std::uint32_t>(crc);

  z_stream stream{};
  // Negative window bits: a raw stream, as ZIP stores it.
  if (deflateInit2(&stream, kDeflateLevel, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    result.error = "deflate could not start";
    return result;
  }
  result.data.resize(deflateBound(&stream, static_cast<uLong>(content.size())));
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.data()));
  stream.next_out = reinterpret_cast<Bytef*>(result.data.data());
  std::size_t in_left = content.size();
  std::size_t out_left = result.data.size();
  int status = Z_OK;
  while (status == Z_OK) {
    stream.avail_in = static_cast<uInt>(std::min(kZlibStep, in_left));
    stream.avail_out = static_cast<uInt>(std::min(kZlibStep, out_left));
    const uInt in_before = stream.avail_in;
    const uInt out_before = stream.avail_out;
    status = deflate(&stream, in_left == in_before ? Z_FINISH : Z_NO_FLUSH);
    in_left -= in_before - stream.avail_in;
    out_left -= out_before - stream.avail_out;
    if (status == Z_BUF_ERROR && out_left > 0)
      status = Z_OK;  // only a step boundary: go on with the next one
  }
  deflateEnd(&stream);
  if (status != Z_STREAM_END) {
    result.error = "deflate failed";
    return result;
  }
  result.data.resize(result.data.size() - out_left);
  return result;
}

// Each entry is compressed on its own, so the entries share out over the processor's cores;
// the archive is then assembled in order.
std::vector<DeflatedEntry> deflate_all(const std::vector<ExportEntry>& entries) {
  std::vector<DeflatedEntry> deflated(entries.size());
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t at = next++; at < entries.size(); at = next++)
      deflated[at] = deflate_entry(entries[at].content);
  };
  const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t helpers = entries.empty() ? 0 : std::min(cores, entries.size()) - 1;
  {
    std::vector<std::jthread> threads;
    threads.reserve(helpers);
    for (std::size_t n = 0; n < helpers; ++n)
      threads.emplace_back(work);
    work();
  }  // the threads join here
  return deflated;
}

void put16(std::string& out, std::uint64_t value) {
  out.push_back(static_cast<char>(value & 0xFF));
  out.push_back(static_cast<char>((value >> 8) & 0xFF));
}

void put32(std::string& out, std::uint64_t value) {
  put16(out, value & 0xFFFF);
  put16(out, (value >> 16) & 0xFFFF);
}

// The fields a local header and a central directory record share, from "version needed" to
// the extra field's length.
void put_common(std::string& out, const ExportEntry& entry, const DeflatedEntry& deflated,
                DosDateTime stamp) {
  put16(out, kVersion20);  // version needed to extract
  put16(out, 0);           // flags: no encryption, sizes in the header
  put16(out, kMethodDeflate);
  put16(out, stamp.time);
  put16(out, stamp.date);
  put32(out, deflated.crc);
  put32(out, deflated.data.size());
  put32(out, entry.content.size());
  put16(out, entry.name.size());
  put16(out, 0);  // extra field length
}

}  // namespace

DosDateTime dos_date_time(std::chrono::system_clock::time_point moment) {
  using namespace std::chrono;
  const auto seconds = floor<std::chrono::seconds>(moment);
  const sys_days day = floor<days>(seconds);
  const year_month_day date(day);
  const hh_mm_ss time_of_day(seconds - day);
  const int year = static_cast<int>(date.year());
  if (year < 1980 || year > 2107)
    return {static_cast<std::uint16_t>((1 << 5) | 1), 0};
  const auto dos_date = static_cast<std::uint16_t>((static_cast<unsigned>(year - 1980) << 9) |
                                                   (static_cast<unsigned>(date.month()) << 5) |
                                                   static_cast<unsigned>(date.day()));
  const auto dos_time = static_cast<std::uint16_t>((time_of_day.hours().count() << 11) |
                                                   (time_of_day.minutes().count() << 5) |
                                                   (time_of_day.seconds().count() / 2));
  return {dos_date, dos_time};
}

std::expected<std::string, std::string> zip_archive(const std::vector<ExportEntry>& entries,
                                                    std::chrono::system_clock::time_point moment) {
  if (entries.size() > kMaxEntries)
    return std::unexpected(std::string("too many files for a ZIP archive"));
  for (const ExportEntry& entry : entries) {
    if (entry.content.size() >= kMaxZip32 || entry.name.size() > 0xFFFF)
      return std::unexpected(std::string("a file is too large for a ZIP archive"));
  }
  const std::vector<DeflatedEntry> deflated = deflate_all(entries);
  std::uint64_t data_size = 0;
  std::uint64_t directory_size = 0;
  for (std::size_t at = 0; at < entries.size(); ++at) {
    if (deflated[at].error)
      return std::unexpected(*deflated[at].error);
    data_size += 30 + entries[at].name.size() + deflated[at].data.size();
    directory_size += 46 + entries[at].name.size();
  }
  if (data_size + directory_size >= kMaxZip32)
    return std::unexpected(std::string("the logs are too large for a ZIP archive"));

  const DosDateTime stamp = dos_date_time(moment);
  std::string archive;
  archive.reserve(static_cast<std::size_t>(data_size + directory_size + 22));
  std::vector<std::uint64_t> offsets(entries.size());
  for (std::size_t at = 0; at < entries.size(); ++at) {
    offsets[at] = archive.size();
    put32(archive, 0x04034b50);  // local file header
    put_common(archive, entries[at], deflated[at], stamp);
    archive += entries[at].name;
    archive += deflated[at].data;
  }
  const std::uint64_t directory_offset = archive.size();
  for (std::size_t at = 0; at < entries.size(); ++at) {
    put32(archive, 0x02014b50);  // central directory record
    put16(archive, kVersion20);  // version made by
    put_common(archive, entries[at], deflated[at], stamp);
    put16(archive, 0);  // comment length
    put16(archive, 0);  // disk number
    put16(archive, 0);  // internal attributes
    put32(archive, 0);  // external attributes: none
    put32(archive, offsets[at]);
    archive += entries[at].name;
  }
  const std::uint64_t directory_end = archive.size();
  put32(archive, 0x06054b50);  // end of central directory
  put16(archive, 0);           // this disk
  put16(archive, 0);           // the directory's disk
  put16(archive, entries.size());
  put16(archive, entries.size());
  put32(archive, directory_end - directory_offset);
  put32(archive, directory_offset);
  put16(archive, 0);  // comment length
  return archive;
}

}  // namespace client_log
