// The WebView2 declarations of the Windows shell (src/shell/webview2/webview2_api.h) against a
// table written from the public documentation (webview2_interfaces.txt beside this file): each
// declared interface is in the table, its base is its documented base or one further up,
// every declared method sits at the slot the documentation gives it, every reserved entry
// carries the number of the slot it holds, and every IID matches. The stand-in runtime is
// built from the same header, so only this check can catch a slot that moved.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <expected>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Which interface each IID constant of the header names; a new constant belongs here.
const std::map<std::string, std::string> kIidConstants = {
    {"kIidEnvironmentCompletedHandler",
     "ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler"},
    {"kIidControllerCompletedHandler", "ICoreWebView2CreateCoreWebView2ControllerCompletedHandler"},
    {"kIidWebMessageReceivedHandler", "ICoreWebView2WebMessageReceivedEventHandler"},
    {"kIidWebResourceRequestedHandler", "ICoreWebView2WebResourceRequestedEventHandler"},
    {"kIidNavigationStartingHandler", "ICoreWebView2NavigationStartingEventHandler"},
    {"kIidNewWindowRequestedHandler", "ICoreWebView2NewWindowRequestedEventHandler"},
    {"kIidAddScriptCompletedHandler",
     "ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler"},
    {"kIidSettings3", "ICoreWebView2Settings3"},
};

const std::vector<std::string> kUnknownSlots = {"QueryInterface", "AddRef", "Release"};

std::string read_file(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

struct Documented {
  std::string iid;
  std::string base;
  std::vector<std::string> methods;  // its own, in order
};
using Table = std::map<std::string, Documented>;

// Parses the table; an error text names the line that does not fit.
std::expected<Table, std::string> parse_table(const std::string& text) {
  Table table;
  std::istringstream lines(text);
  std::string line;
  Documented* current = nullptr;
  int number = 0;
  while (std::getline(lines, line)) {
    ++number;
    if (line.empty() || line[0] == '#')
      continue;
    std::istringstream words(line);
    std::string first, iid, base, extra;
    words >> first;
    if (first == "interface") {
      std::string name;
      if (!(words >> name >> iid >> base) || (words >> extra) || table.contains(name))
        return std::unexpected("table line " + std::to_string(number) + ": " + line);
      current = &table[name];
      current->iid = iid;
      current->base = base;
    } else if (current != nullptr && line.starts_with("  ") && !(words >> extra)) {
      current->methods.push_back(first);
    } else {
      return std::unexpected("table line " + std::to_string(number) + ": " + line);
    }
  }
  return table;
}

// Every slot of `name`'s table: IUnknown's, its bases', its own. None for an unknown name or
// a chain of bases that does not end in IUnknown.
std::optional<std::vector<std::string>> documented_slots(const Table& table,
                                                         const std::string& name) {
  if (name == "IUnknown")
    return kUnknownSlots;
  auto found = table.find(name);
  if (found == table.end())
    return std::nullopt;
  auto slots = documented_slots(table, found->second.base);
  if (!slots)
    return std::nullopt;
  slots->insert(slots->end(), found->second.methods.begin(), found->second.methods.end());
  return slots;
}

// `name` itself and every interface it derives from, as the table says.
std::set<std::string> documented_lineage(const Table& table, std::string name) {
  std::set<std::string> lineage;
  while (lineage.insert(name).second && name != "IUnknown") {
    auto found = table.find(name);
    if (found == table.end())
      break;
    name = found->second.base;
  }
  return lineage;
}

// One entry of a declared table: a method by name, or a reserved slot by its number.
struct DeclaredSlot {
  std::string method;  // empty for a reserved slot
  int reserved = -1;
};

struct Declared {
  std::string base;
  std::vector<DeclaredSlot> own;
};

std::string without_comments(const std::string& text) {
  static const std::regex comments(R"(//[^\n]*|/\*[\s\S]*?\*/)");
  return std::regex_replace(text, comments, " ");
}

// The header's interface structs (those with a base), with their own entries in order.
std::map<std::string, Declared> parse_header(const std::string& source) {
  const std::string text = without_comments(source);
  std::map<std::string, Declared> declared;
  static const std::regex opening(R"(struct\s+(\w+)\s*:\s*(?:public\s+)?(\w+)\s*\{)");
  static const std::regex entry(
      R"(virtual\s+\w+\s+STDMETHODCALLTYPE\s+(\w+)\s*\(|VELMORA_RESERVED_SLOT\s*\(\s*(\d+)\s*\))");
  for (auto match = std::sregex_iterator(text.begin(), text.end(), opening);
       match != std::sregex_iterator(); ++match) {
    const std::size_t body_start = static_cast<std::size_t>(match->position(0) + match->length(0));
    int depth = 1;
    std::size_t body_end = body_start;
    while (body_end < text.size() && depth > 0) {
      depth += text[body_end] == '{' ? 1 : text[body_end] == '}' ? -1 : 0;
      ++body_end;
    }
    const std::string body = text.substr(body_start, body_end - body_start);
    Declared& interface = declared[(*match)[1]];
    interface.base = (*match)[2];
    for (auto slot = std::sregex_iterator(body.begin(), body.end(), entry);
         slot != std::sregex_iterator(); ++slot) {
      if ((*slot)[1].matched)
        interface.own.push_back({(*slot)[1], -1});
      else
        interface.own.push_back({"", std::stoi((*slot)[2])});
    }
  }
  return declared;
}

// Every slot of a declared interface, its bases' first; none when a base is not declared.
std::optional<std::vector<DeclaredSlot>> declared_slots(
    const std::map<std::string, Declared>& declared, const std::string& name) {
  if (name == "IUnknown") {
    std::vector<DeclaredSlot> slots;
    for (const auto& method : kUnknownSlots)
      slots.push_back({method, -1});
    return slots;
  }
  auto found = declared.find(name);
  if (found == declared.end())
    return std::nullopt;
  auto slots = declared_slots(declared, found->second.base);
  if (!slots)
    return std::nullopt;
  slots->insert(slots->end(), found->second.own.begin(), found->second.own.end());
  return slots;
}

// The IID constants of the header as "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX".
std::map<std::string, std::string> parse_iids(const std::string& source) {
  const std::string text = without_comments(source);
  static const std::regex constant(R"(IID\s+(\w+)\s*=\s*\{([^;]*)\};)");
  static const std::regex number(R"(0x([0-9a-fA-F]+))");
  std::map<std::string, std::string> iids;
  for (auto match = std::sregex_iterator(text.begin(), text.end(), constant);
       match != std::sregex_iterator(); ++match) {
    const std::string values = (*match)[2];
    std::vector<std::string> parts;
    for (auto part = std::sregex_iterator(values.begin(), values.end(), number);
         part != std::sregex_iterator(); ++part) {
      parts.push_back((*part)[1]);
    }
    std::string guid;
    const int widths[] = {8, 4, 4, 2, 2, 2, 2, 2, 2, 2, 2};
    for (std::size_t index = 0; index < parts.size() && index < 11; ++index) {
      std::string part = parts[index];
      part.insert(0, static_cast<std::size_t>(std::max(0, widths[index] - int(part.size()))), '0');
      for (char& c : part)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      if (index == 1 || index == 2 || index == 3 || index == 5)
        guid += '-';
      guid += part;
    }
    iids[(*match)[1]] = parts.size() == 11 ? guid : "malformed: " + values;
  }
  return iids;
}

class InterfaceTable : public ::testing::Test {
 protected:
  void SetUp() override {
    auto table =
        parse_table(read_file(VELMORA_SOURCE_DIR "/tests/interface_table/webview2_interfaces.txt"));
    ASSERT_TRUE(table) << table.error();
    table_ = std::move(*table);
    header_ = read_file(VELMORA_SOURCE_DIR "/src/shell/webview2/webview2_api.h");
    ASSERT_FALSE(header_.empty());
  }
  Table table_;
  std::string header_;
};

TEST_F(InterfaceTable, EveryDeclaredSlotIsWhereTheDocumentationPutsIt) {
  const auto declared = parse_header(header_);
  // The parse found the header's interfaces, not a part of them.
  for (const char* core : {"ICoreWebView2", "ICoreWebView2Controller", "ICoreWebView2Environment",
                           "ICoreWebView2Settings3"}) {
    ASSERT_TRUE(declared.contains(core)) << core;
  }
  for (const auto& [name, interface] : declared) {
    SCOPED_TRACE(name);
    const auto documented = documented_slots(table_, name);
    ASSERT_TRUE(documented) << name << " is not in the table (or its bases are not)";
    EXPECT_TRUE(documented_lineage(table_, name).contains(interface.base))
        << name << " derives from " << interface.base << ", which the table does not give as "
        << "its base or one of its bases' bases";
    const auto slots = declared_slots(declared, name);
    ASSERT_TRUE(slots) << name << " derives from an interface the header does not declare";
    EXPECT_LE(slots->size(), documented->size()) << name << " declares more slots than it has";
    for (std::size_t index = 0; index < slots->size() && index < documented->size(); ++index) {
      const DeclaredSlot& slot = (*slots)[index];
      if (slot.reserved >= 0) {
        EXPECT_EQ(static_cast<std::size_t>(slot.reserved), index)
            << "the reserved entry for " << (*documented)[index] << " is numbered "
            << slot.reserved;
      } else {
        EXPECT_EQ(slot.method, (*documented)[index]) << "at slot " << index;
      }
    }
  }
}

TEST_F(InterfaceTable, EveryIidIsTheDocumentedOne) {
  const auto iids = parse_iids(header_);
  ASSERT_FALSE(iids.empty());
  for (const auto& [constant, iid] : iids) {
    SCOPED_TRACE(constant);
    auto named = kIidConstants.find(constant);
    ASSERT_NE(named, kIidConstants.end()) << "add " << constant << " to kIidConstants";
    auto documented = table_.find(named->second);
    ASSERT_NE(documented, table_.end()) << named->second << " is not in the table";
    EXPECT_EQ(iid, documented->second.iid) << named->second;
  }
  for (const auto& [constant, name] : kIidConstants)
    EXPECT_TRUE(iids.contains(constant)) << constant << " is no longer in the header";
}

}  // namespace
