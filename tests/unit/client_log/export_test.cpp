// Log export as a library, before any `init` in this process (no test of this suite calls
// it): the export name, the refusal to export, and the archive writer read back with libzip.
#include "client_log/export.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "client_log/export_archive.h"

namespace client_log {
namespace {

using namespace std::chrono;

sys_seconds at(int y, unsigned m, unsigned d, int hh, int mm, int ss) {
  return sys_days(year(y) / month(m) / day(d)) + hours(hh) + minutes(mm) + seconds(ss);
}

TEST(ExportBeforeInit, NamesTheAppAndRefusesToExport) {
  EXPECT_EQ(export_name(at(2025, 1, 31, 9, 5, 7)), "app-logs-2025-01-31T09-05-07Z.jsonl");
  EXPECT_EQ(export_name(at(1969, 12, 31, 23, 59, 59)), "app-logs-1970-01-01T00-00-00Z.jsonl");
  const auto exported = export_logs("never-written.zip");
  ASSERT_FALSE(exported);
  EXPECT_EQ(exported.error(), "The log is not open.");
}

TEST(DosDateTime, StoresTheMomentOrTheFirstDosDayWhenItCannot) {
  struct Case {
    sys_seconds moment;
    int year, month, day, hour, minute, second;
  };
  const Case cases[] = {
      {at(2025, 1, 31, 9, 5, 7), 2025, 1, 31, 9, 5, 6},  // DOS keeps seconds in steps of two
      {at(1980, 1, 1, 0, 0, 0), 1980, 1, 1, 0, 0, 0},
      {at(2107, 12, 31, 23, 59, 59), 2107, 12, 31, 23, 59, 58},
      {at(1979, 12, 31, 23, 59, 59), 1980, 1, 1, 0, 0, 0},
      {at(1960, 6, 1, 12, 0, 0), 1980, 1, 1, 0, 0, 0},
      {at(2108, 1, 1, 0, 0, 0), 1980, 1, 1, 0, 0, 0},
  };
  for (const Case& c : cases) {
    const DosDateTime dos = dos_date_time(c.moment);
    EXPECT_EQ((dos.date >> 9) + 1980, c.year);
    EXPECT_EQ((dos.date >> 5) & 0xF, c.month);
    EXPECT_EQ(dos.date & 0x1F, c.day);
    EXPECT_EQ(dos.time >> 11, c.hour);
    EXPECT_EQ((dos.time >> 5) & 0x3F, c.minute);
    EXPECT_EQ((dos.time & 0x1F) * 2, c.second);
  }
}

std::uint16_t little_endian_16(const std::string& bytes, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                    (static_cast<unsigned char>(bytes[at + 1]) << 8));
}

TEST(ExportArchive, HoldsTheEntriesInOrderDeflatedAndStampedWithTheMoment) {
  const std::vector<ExportEntry> entries = {
      {"desktop.jsonl", std::string(5000, 'd') + "\n"},
      {"gui.jsonl", "{\"a\":1}\n{\"b\":2}\n"},
  };
  const auto moment = at(2025, 3, 1, 9, 30, 5);
  const auto archive = zip_archive(entries, moment);
  ASSERT_TRUE(archive) << archive.error();

  // The first local header's own fields: method, DOS time and date, no encryption flag.
  ASSERT_EQ(archive->substr(0, 4), std::string("PK\x03\x04", 4));
  EXPECT_EQ(little_endian_16(*archive, 6) & 1, 0);  // not encrypted
  EXPECT_EQ(little_endian_16(*archive, 8), ZIP_CM_DEFLATE);
  EXPECT_EQ(little_endian_16(*archive, 10), dos_date_time(moment).time);
  EXPECT_EQ(little_endian_16(*archive, 12), dos_date_time(moment).date);

  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(archive->data(), archive->size(), 0, &error);
  zip_t* reader = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
  ASSERT_NE(reader, nullptr) << zip_error_strerror(&error);
  ASSERT_EQ(zip_get_num_entries(reader, 0), 2);
  int comment_length = -1;
  zip_get_archive_comment(reader, &comment_length, 0);
  EXPECT_EQ(comment_length, 0);
  for (zip_uint64_t index = 0; index < 2; ++index) {
    zip_stat_t stat;
    ASSERT_EQ(zip_stat_index(reader, index, 0, &stat), 0);
    EXPECT_STREQ(stat.name, entries[index].name.c_str());
    EXPECT_EQ(stat.comp_method, ZIP_CM_DEFLATE);
    EXPECT_EQ(stat.encryption_method, ZIP_EM_NONE);
    std::string content(stat.size, '\0');
    zip_file_t* file = zip_fopen_index(reader, index, 0);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(zip_fread(file, content.data(), content.size()),
              static_cast<zip_int64_t>(content.size()));
    zip_fclose(file);
    EXPECT_EQ(content, entries[index].content);
  }
  EXPECT_LT(archive->size(), 1000u);  // 5000 equal bytes deflate to a few
  zip_close(reader);
}

// Entries are compressed apart, on as many threads as there are cores: whatever their number,
// each must come back whole, under its own name and in its place.
TEST(ExportArchive, ReadsBackWholeAndInOrderForAnyNumberOfEntries) {
  for (const std::size_t count : {0u, 1u, 3u, 17u}) {
    SCOPED_TRACE(count);
    std::vector<ExportEntry> entries;
    for (std::size_t n = 0; n < count; ++n) {
      std::string content;  // the first one empty, then each longer and different
      for (std::size_t line = 0; line < n * 700; ++line)
        content += "{\"n\":" + std::to_string(n * 100000 + line) + "}\n";
      entries.push_back({"file" + std::to_string(n) + ".jsonl", std::move(content)});
    }
    const auto archive = zip_archive(entries, at(2025, 3, 1, 9, 30, 5));
    ASSERT_TRUE(archive) << archive.error();

    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(archive->data(), archive->size(), 0, &error);
    zip_t* reader = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
    ASSERT_NE(reader, nullptr) << zip_error_strerror(&error);
    ASSERT_EQ(zip_get_num_entries(reader, 0), static_cast<zip_int64_t>(count));
    for (zip_uint64_t index = 0; index < count; ++index) {
      zip_stat_t stat;
      ASSERT_EQ(zip_stat_index(reader, index, 0, &stat), 0);
      EXPECT_STREQ(stat.name, entries[index].name.c_str());
      std::string content(stat.size, '\0');
      zip_file_t* file = zip_fopen_index(reader, index, 0);
      ASSERT_NE(file, nullptr);
      // Reading to the end checks the stored CRC against the content.
      EXPECT_EQ(zip_fread(file, content.data(), content.size()),
                static_cast<zip_int64_t>(content.size()));
      EXPECT_EQ(zip_fclose(file), 0);
      EXPECT_EQ(content, entries[index].content);
    }
    zip_close(reader);
  }
}

}  // namespace
}  // namespace client_log
