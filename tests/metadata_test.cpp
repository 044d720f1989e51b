// The interface metadata documents (META_*) and the interface checksums
// (vorc_checksum_*), read through the shared library and compared with the
// interface as a binding expects it. The expectations are written out here
// by hand; nothing is taken from the table the library is generated from.
#include <gtest/gtest.h>
#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <link.h>
#endif

#include <cctype>
#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "vorc/vorc.h"

namespace {

// The library's export of that name, looked up as a binding does.
void* find_export(const char* name) {
#if defined(_WIN32)
  // GetModuleHandleW only finds a vorc.dll that is already loaded into the process and does not
  // load it; GetProcAddress then yields null when the module or the name is not found.
  return reinterpret_cast<void*>(
      ::GetProcAddress(::GetModuleHandleW(L"vorc.dll"), name));
#else
  // RTLD_DEFAULT searches the global symbol scope: the executable and the libraries loaded with
  // it, in load order. The first definition found is returned, or null if there is none.
  return dlsym(RTLD_DEFAULT, name);
#endif
}

// ---- A small JSON reader: enough for the metadata documents ----

struct Json {
  // Tells which of the value fields below is meaningful; the fields of the other types keep their
  // defaults, so for example a kString value has empty items and members.
  enum class Type { kNull, kBool, kNumber, kString, kArray, kObject };
  Type type = Type::kNull;
  // Set only for kBool; false is also the value left in every non-bool value.
  bool boolean = false;
  // Only integers are read: the reader accepts an optional minus sign and digits, with no fraction
  // or exponent.
  int64_t number = 0;
  std::string text;
  // Array elements, in document order.
  std::vector<Json> items;
  // Object members, kept in a std::map, so iteration is by sorted key and the document's own order
  // is lost. Duplicate keys never reach here because the reader rejects them.
  std::map<std::string, Json> members;

  // Does not check the type: a non-object has no members, so the answer is simply false.
  bool has(const std::string& key) const { return members.count(key) != 0; }
  // Throws rather than returning a default, both for a missing key and for a non-object. A test
  // that indexes a bad document therefore fails with an uncaught exception, which gtest reports as
  // a failure of that test.
  const Json& operator[](const std::string& key) const {
    auto it = members.find(key);
    if (type != Type::kObject || it == members.end())
      throw std::runtime_error("missing key \"" + key + "\"");
    return it->second;
  }
  bool is_null() const { return type == Type::kNull; }
  // The text of a string, or "null".
  std::string str_or_null() const { return is_null() ? "null" : text; }
};

// Recursive-descent reader over a string_view it does not own, so the viewed text must outlive the
// reader. pos_ is its only state, and every helper advances it.
class JsonReader {
 public:
  explicit JsonReader(std::string_view in) : in_(in) {}

  // Exactly one value, nothing after it.
  Json document() {
    // read_value skips leading whitespace through peek(). The skip_space() after it lets trailing
    // whitespace through while anything else left over is rejected.
    Json value = read_value();
    skip_space();
    if (pos_ != in_.size()) fail("trailing data");
    return value;
  }

 private:
  // Every parse error leaves through here as std::runtime_error, and the reported offset is pos_
  // at the moment of failure.
  [[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error(what + " at offset " + std::to_string(pos_));
  }
  // Only the four JSON whitespace characters are skipped.
  void skip_space() {
    while (pos_ < in_.size() && (in_[pos_] == ' ' || in_[pos_] == '\n' ||
                                 in_[pos_] == '\t' || in_[pos_] == '\r'))
      ++pos_;
  }
  // Skips whitespace first, so each token read after a peek() may be preceded by spaces. At end of
  // input it throws instead of returning a sentinel character.
  char peek() {
    skip_space();
    if (pos_ >= in_.size()) fail("unexpected end");
    return in_[pos_];
  }
  // Consumes exactly one expected character after whitespace, for example the ':' between key and
  // value.
  void expect(char c) {
    if (peek() != c) fail(std::string("expected '") + c + "'");
    ++pos_;
  }
  // Does not skip whitespace itself; read_value calls it only after peek(), so pos_ already sits
  // on the token. substr clamps at the end, so a truncated "tru" simply fails to match.
  bool literal(std::string_view word) {
    if (in_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }

  // Dispatches on the first non-space character. Objects and arrays recurse through read_value for
  // each element.
  Json read_value() {
    Json v;
    char c = peek();
    if (c == '{') {
      v.type = Json::Type::kObject;
      ++pos_;
      // An empty object is handled before the loop, because the loop always starts by reading a
      // key.
      if (peek() == '}') {
        ++pos_;
        return v;
      }
      do {
        std::string key = read_string();
        expect(':');
        // The value is read before emplace runs. emplace reports false when the key is already
        // present, which turns a duplicate key into an error instead of silently keeping the first
        // value.
        if (!v.members.emplace(key, read_value()).second)
          fail("duplicate key " + key);
      } while (peek() == ',' && ++pos_);
      // Anything other than '}' after the last member, such as a missing comma, fails here.
      expect('}');
    } else if (c == '[') {
      v.type = Json::Type::kArray;
      ++pos_;
      if (peek() == ']') {
        ++pos_;
        return v;
      }
      do {
        v.items.push_back(read_value());
      } while (peek() == ',' && ++pos_);
      expect(']');
    } else if (c == '"') {
      v.type = Json::Type::kString;
      v.text = read_string();
    } else if (literal("true")) {
      v.type = Json::Type::kBool;
      v.boolean = true;
    } else if (literal("false")) {
      v.type = Json::Type::kBool;
    } else if (literal("null")) {
      v.type = Json::Type::kNull;
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      v.type = Json::Type::kNumber;
      bool negative = c == '-';
      if (negative) ++pos_;
      size_t start = pos_;
      while (pos_ < in_.size() && in_[pos_] >= '0' && in_[pos_] <= '9')
        v.number = v.number * 10 + (in_[pos_++] - '0');
      // A lone "-" with no digits after it lands here.
      if (pos_ == start) fail("bad number");
      if (negative) v.number = -v.number;
    } else {
      fail("unexpected character");
    }
    return v;
  }

  // expect('"') skips whitespace before the opening quote. Bytes of 0x80 and above are copied
  // unchanged, so UTF-8 text passes through as raw bytes.
  std::string read_string() {
    expect('"');
    std::string out;
    while (true) {
      if (pos_ >= in_.size()) fail("unterminated string");
      char c = in_[pos_++];
      if (c == '"') return out;
      // JSON forbids unescaped control characters inside strings. The SelfCheck case "[\"\x01\"]"
      // relies on this rejection.
      if (static_cast<unsigned char>(c) < 0x20) fail("raw control character");
      if (c != '\\') {
        out += c;
        continue;
      }
      // A backslash at the very end of the input.
      if (pos_ >= in_.size()) fail("unterminated escape");
      char e = in_[pos_++];
      switch (e) {
        case '"':
        case '\\':
        case '/':
          out += e;
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          // The documents only escape control characters this way.
          if (pos_ + 4 > in_.size()) fail("short \\u escape");
          unsigned code =
              std::stoul(std::string(in_.substr(pos_, 4)), nullptr, 16);
          pos_ += 4;
          // Only codes below 0x80 are accepted, so each escape becomes exactly one byte and no
          // UTF-16 decoding is needed.
          if (code >= 0x80) fail("unexpected non-ASCII \\u escape");
          out += static_cast<char>(code);
          break;
        }
        default:
          fail("bad escape");
      }
    }
  }

  // Non-owning view of the input; see the constructor.
  std::string_view in_;
  size_t pos_ = 0;
};

// Strict UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF.
bool valid_utf8(std::string_view s) {
  // Walks the string one encoded character at a time. i always points at a lead byte.
  size_t i = 0;
  while (i < s.size()) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    size_t extra;
    uint32_t code, min;
    if (b < 0x80) {
      ++i;
      continue;
    }
    // The lead byte fixes how many continuation bytes follow and the smallest code point that
    // length may encode. Two-byte forms start at 0x80, three-byte at 0x800, four-byte at 0x10000.
    if ((b & 0xE0) == 0xC0) {
      extra = 1;
      code = b & 0x1F;
      min = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
      extra = 2;
      code = b & 0x0F;
      min = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
      extra = 3;
      code = b & 0x07;
      min = 0x10000;
    } else
      return false;
    // The last continuation byte would sit at i + extra, which must be inside the string. For
    // "\xC3", i = 0 and extra = 1, and 1 >= 1 rejects it.
    if (i + extra >= s.size()) return false;
    for (size_t k = 1; k <= extra; ++k) {
      unsigned char c = static_cast<unsigned char>(s[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      // Each continuation byte adds six bits. For "\xC3\xA9" the code starts at 0x03 and becomes
      // (0x03 << 6) | 0x29 = 0xE9.
      code = (code << 6) | (c & 0x3F);
    }
    // Overlong forms fall below min: "\xC0\xAF" decodes to 0x2F, which is under 0x80.
    // "\xED\xA0\x80" decodes to 0xD800, a surrogate. "\xF4\x90\x80\x80" decodes to 0x110000, which
    // exceeds the maximum.
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
      return false;
    i += extra + 1;
  }
  return true;
}

// Exercises the reader and the UTF-8 check on small inputs before any real document depends on
// them.
TEST(MetadataReader, SelfCheck) {
  Json doc = JsonReader(R"({"a":[1,-2,true,false,null],"b":"x\"\n\u0001"})")
                 .document();
  ASSERT_EQ(doc["a"].items.size(), 5u);
  EXPECT_EQ(doc["a"].items[1].number, -2);
  EXPECT_TRUE(doc["a"].items[2].boolean);
  EXPECT_FALSE(doc["a"].items[3].boolean);
  EXPECT_TRUE(doc["a"].items[4].is_null());
  EXPECT_EQ(doc["b"].text, "x\"\n\x01");
  // The bad inputs are, in order: a duplicate key, trailing data, input ending after ':', and a
  // raw control byte inside a string.
  for (const char* bad :
       {R"({"a":1,"a":2})", R"({"a":1} x)", R"({"a":)", "[\"\x01\"]"})
    EXPECT_THROW(JsonReader(bad).document(), std::runtime_error) << bad;

  EXPECT_TRUE(valid_utf8("plain \xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"));
  // The bad inputs are, in order: a truncated two-byte form, an overlong form, a surrogate, a
  // value past U+10FFFF, a stray continuation byte, and a truncated three-byte form.
  for (const char* bad : {"\xC3", "\xC0\xAF", "\xED\xA0\x80",
                          "\xF4\x90\x80\x80", "\x80", "\xE2\x82"})
    EXPECT_FALSE(valid_utf8(bad)) << bad;
}

// ---- Every exported document ----

struct Symbol {
  // The symbol's name as text, produced by the META macro.
  const char* name;
  // The address the header's declaration resolves to at link time.
  const char* data;
};
// #n stringizes the same identifier that supplies the data, so a row's name and pointer cannot
// disagree.
#define META(n) \
  Symbol { #n, n }

// The list of documents the tests below walk. The type-reference test also builds its set of
// declared types from these entries alone.
const Symbol kSymbols[] = {
    META(META_NAMESPACE_VORC),
    META(META_NAMESPACE_VORLIN_HUB_COMMON),
    META(META_VORLIN_HUB_COMMON_ENUM_TRANSPORT),
    META(META_VORLIN_HUB_COMMON_ENUM_EVENTSTRANSPORT),
    META(META_VORC_INTERFACE_CLIENT),
    META(META_VORC_INTERFACE_EVENTSTREAM),
    META(META_VORC_INTERFACE_DEVICELISTSTREAM),
    META(META_VORC_INTERFACE_SHOTDELAYSTREAM),
    META(META_VORC_INTERFACE_ACCESSORYMAPSTREAM),
    META(META_VORC_INTERFACE_TRACKINGHISTORY),
    META(META_VORC_INTERFACE_GENERALERROR),
    META(META_VORC_CONSTRUCTOR_CLIENT_NEW),
    META(META_VORC_CONSTRUCTOR_TRACKINGHISTORY_NEW),
    META(META_VORC_METHOD_CLIENT_CONNECT),
    META(META_VORC_METHOD_CLIENT_GET_DEVICE_LIST),
    META(META_VORC_METHOD_CLIENT_GET_ACCESSORY_MAP),
    META(META_VORC_METHOD_CLIENT_GET_SCREEN_INFO_BY_ID),
    META(META_VORC_METHOD_CLIENT_GET_SHOT_DELAY),
    META(META_VORC_METHOD_CLIENT_SET_SHOT_DELAY),
    META(META_VORC_METHOD_CLIENT_RESET_SHOT_DELAY),
    META(META_VORC_METHOD_CLIENT_SAVE_SHOT_DELAY),
    META(META_VORC_METHOD_CLIENT_READ_REGISTER),
    META(META_VORC_METHOD_CLIENT_WRITE_REGISTER),
    META(META_VORC_METHOD_CLIENT_WRITE_VENDOR),
    META(META_VORC_METHOD_CLIENT_FLASH_SETTINGS),
    META(META_VORC_METHOD_CLIENT_RESET_ZERO),
    META(META_VORC_METHOD_CLIENT_ZERO),
    META(META_VORC_METHOD_CLIENT_UPDATE_ACCESSORY_INFO_MAP),
    META(META_VORC_METHOD_CLIENT_SUBSCRIBE_EVENTS),
    META(META_VORC_METHOD_CLIENT_SUBSCRIBE_DEVICE_LIST),
    META(META_VORC_METHOD_CLIENT_SUBSCRIBE_SHOT_DELAY),
    META(META_VORC_METHOD_CLIENT_SUBSCRIBE_ACCESSORY_MAP),
    META(META_VORC_METHOD_EVENTSTREAM_NEXT),
    META(META_VORC_METHOD_DEVICELISTSTREAM_NEXT),
    META(META_VORC_METHOD_SHOTDELAYSTREAM_NEXT),
    META(META_VORC_METHOD_ACCESSORYMAPSTREAM_NEXT),
    META(META_VORC_METHOD_TRACKINGHISTORY_PUSH),
    META(META_VORC_METHOD_TRACKINGHISTORY_LATEST),
    META(META_VORC_METHOD_TRACKINGHISTORY_GET_CLOSEST),
    META(META_VORC_METHOD_GENERALERROR_MESSAGE),
    META(META_VORC_ENUM_CLIENTERROR),
    META(META_VORC_ENUM_EVENT),
    META(META_VORC_ENUM_DEVICEEVENTKIND),
    META(META_VORC_ENUM_PACKETDATA),
    META(META_VORC_ENUM_ACCESSORYTYPE),
    META(META_VORC_ENUM_ACCESSORYEVENTKIND),
    META(META_VORC_RECORD_DEVICE),
    META(META_VORC_RECORD_DEVICEEVENT),
    META(META_VORC_RECORD_TRACKINGEVENT),
    META(META_VORC_RECORD_ACCELEROMETEREVENT),
    META(META_VORC_RECORD_IMPACTEVENT),
    META(META_VORC_RECORD_PACKETEVENT),
    META(META_VORC_RECORD_VENDOREVENTPACKETDATA),
    META(META_VORC_RECORD_PAIRINGRESULT),
    META(META_VORC_RECORD_BATTERYEVENT),
    META(META_VORC_RECORD_DONGLEPAIRINGRESULT),
    META(META_VORC_RECORD_ACCESSORYEVENT),
    META(META_VORC_RECORD_ACCESSORYINFO),
    META(META_VORC_RECORD_ACCESSORYINFOMAPENTRY),
    META(META_VORC_RECORD_ACCESSORYMAPENTRY),
    META(META_VORC_RECORD_ACCESSORYSTATUS),
    META(META_VORC_RECORD_POSE),
    META(META_VORC_RECORD_SCREENINFO),
    META(META_VORC_RECORD_MATRIX3F32),
    META(META_VORC_RECORD_MATRIX3X1F32),
    META(META_VORC_RECORD_VECTOR2F32),
    META(META_VORC_RECORD_VECTOR3F32),
};

// Throws std::runtime_error when the text is not exactly one JSON value.
Json parse(const char* data) { return JsonReader(data).document(); }

// Uppercases each character, so that document names can be compared with the capitalised words of
// a symbol name.
std::string upper(std::string_view s) {
  std::string out;
  for (char c : s) out += static_cast<char>(std::toupper(c));
  return out;
}

// Sorted key set of an object, used for an exact comparison against kKeysOfKind.
std::set<std::string> keys_of(const Json& doc) {
  std::set<std::string> keys;
  for (const auto& [key, value] : doc.members) keys.insert(key);
  return keys;
}

// Maps the kind word in a symbol name to the "kind" value its document must carry. INTERFACE
// symbols describe documents of kind "object".
const std::map<std::string, std::string> kKindOfSymbolWord = {
    {"NAMESPACE", "namespace"},     {"INTERFACE", "object"},
    {"CONSTRUCTOR", "constructor"}, {"METHOD", "method"},
    {"RECORD", "record"},           {"ENUM", "enum"}};

// The keys of each kind of document ("docs" aside: it is present only
// where the item is documented).
const std::map<std::string, std::set<std::string>> kKeysOfKind = {
    {"namespace", {"kind", "name", "contract_version", "metadata_version"}},
    {"object", {"kind", "module", "name"}},
    {"constructor",
     {"kind", "module", "object", "name", "is_async", "args", "result", "error",
      "checksum"}},
    {"method",
     {"kind", "module", "object", "name", "is_async", "args", "result", "error",
      "checksum"}},
    {"record", {"kind", "module", "name", "fields"}},
    {"enum", {"kind", "module", "name", "repr", "variants"}}};

// Checks one symbol in three steps: it must be exported, its exported bytes must form a
// NUL-terminated text, and that text must be a document whose kind, name and keys agree with the
// symbol name. An ASSERT failure here returns only from this function.
void check_document(const Symbol& symbol) {
  // Resolves the name at run time and compares the result with the address linked through the
  // header. This confirms that a binding looking the name up reads the same bytes.
  void* found = find_export(symbol.name);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found, static_cast<const void*>(symbol.data));

#if !defined(_WIN32)  // a DLL's exports carry no size
  // The symbol's size covers the text and one terminating NUL.
  Dl_info info;
  void* entry = nullptr;
  // dladdr1 with RTLD_DL_SYMENT is a glibc extension. It stores a pointer to the ELF symbol table
  // entry covering the address in entry, and it returns 0 on failure.
  ASSERT_NE(dladdr1(found, &info, &entry, RTLD_DL_SYMENT), 0);
  ASSERT_NE(entry, nullptr);
  // st_size is the byte size of the exported object.
  size_t size = static_cast<const ElfW(Sym)*>(entry)->st_size;
  // Size 1 would mean a lone NUL. More than 1 means some text is present.
  ASSERT_GT(size, 1u);
  // Together with the strlen check, this requires the first NUL to be the last byte. For the text
  // {} the size must be 3.
  EXPECT_EQ(symbol.data[size - 1], '\0');
  EXPECT_EQ(std::strlen(symbol.data), size - 1);
#endif

  std::string_view text(symbol.data);
  // Encoding is checked on the raw bytes before parsing, because the reader copies non-ASCII bytes
  // without inspecting them.
  EXPECT_TRUE(valid_utf8(text));
  Json doc;
  // On failure the message shows the whole document text.
  ASSERT_NO_THROW(doc = parse(symbol.data)) << text;
  ASSERT_EQ(doc.type, Json::Type::kObject);

  // META_NAMESPACE_<NS> or META_<NS>_<KIND>_[<OBJECT>_]<ITEM>.
  std::string name = symbol.name;
  std::string kind_word, expected_item;
  // Namespace documents carry no "module" key, so the expected item comes straight from the symbol
  // name. META_NAMESPACE_VORC expects "VORC".
  if (name.starts_with("META_NAMESPACE_")) {
    kind_word = "NAMESPACE";
    expected_item = name.substr(std::strlen("META_NAMESPACE_"));
  } else {
    // Only the module's first path segment forms the prefix. "vorlin_hub_common::device" gives
    // META_VORLIN_HUB_COMMON. A module without "::" is used whole, because find returns npos.
    const std::string& module = doc["module"].text;
    std::string prefix = "META_" + upper(module.substr(0, module.find("::")));
    ASSERT_TRUE(name.starts_with(prefix + "_")) << module;
    std::string rest = name.substr(prefix.size() + 1);
    // Kind words contain no underscore, so the first underscore ends the kind word.
    // META_VORC_METHOD_CLIENT_GET_DEVICE_LIST leaves rest METHOD_CLIENT_GET_DEVICE_LIST, kind word
    // METHOD, and expected item CLIENT_GET_DEVICE_LIST.
    kind_word = rest.substr(0, rest.find('_'));
    expected_item = rest.substr(kind_word.size() + 1);
  }
  // A kind word not in the table stops the check here, before at() could throw.
  ASSERT_TRUE(kKindOfSymbolWord.count(kind_word)) << kind_word;
  std::string kind = kKindOfSymbolWord.at(kind_word);
  EXPECT_EQ(doc["kind"].text, kind);

  std::string item = upper(doc["name"].text);
  // For methods and constructors the owning object leads the item. "Client" plus "get_device_list"
  // gives CLIENT_GET_DEVICE_LIST, matching the worked symbol above.
  if (doc.has("object")) item = upper(doc["object"].text) + "_" + item;
  EXPECT_EQ(item, expected_item);

  std::set<std::string> keys = keys_of(doc);
  // "docs" is optional, so it is removed before the comparison. The comparison is exact, so any
  // missing or extra key fails.
  keys.erase("docs");
  EXPECT_EQ(keys, kKeysOfKind.at(kind));
}

// Each document is exported under its own name, is exactly one
// NUL-terminated UTF-8 JSON object, has the keys of its kind, and
// describes the item its symbol names.
TEST(Metadata, EverySymbolIsAWellFormedDocumentOfTheItemItNames) {
  // Failures are labelled with the symbol name. An ASSERT inside check_document ends only that
  // symbol's check, and the loop moves on to the next one.
  for (const Symbol& symbol : kSymbols) {
    SCOPED_TRACE(symbol.name);
    check_document(symbol);
  }
}

// ---- Checksums ----

TEST(Metadata, ChecksumFunctionsReturnTheInterfaceValues) {
  // fn is the function reached through the header at link time. The same name is also resolved
  // through the export table below, so both routes must give the expected value.
  struct Row {
    const char* name;
    uint16_t (*fn)();
    uint16_t expected;
  };
// #n gives the lookup name for the same function the row calls directly.
#define CHECKSUM(n, v) \
  Row { #n, n, v }
  // These values also appear as the "checksum" of each constructor and method document in the
  // signature test. For example, Client.new is 1403 in both places.
  const Row rows[] = {
      CHECKSUM(vorc_checksum_constructor_client_new, 1403),
      CHECKSUM(vorc_checksum_method_client_connect, 43850),
      CHECKSUM(vorc_checksum_method_client_get_device_list, 57745),
      CHECKSUM(vorc_checksum_method_client_get_accessory_map, 30177),
      CHECKSUM(vorc_checksum_method_client_get_screen_info_by_id, 19114),
      CHECKSUM(vorc_checksum_method_client_get_shot_delay, 12701),
      CHECKSUM(vorc_checksum_method_client_set_shot_delay, 26290),
      CHECKSUM(vorc_checksum_method_client_reset_shot_delay, 15133),
      CHECKSUM(vorc_checksum_method_client_save_shot_delay, 27586),
      CHECKSUM(vorc_checksum_method_client_read_register, 44498),
      CHECKSUM(vorc_checksum_method_client_write_register, 59854),
      CHECKSUM(vorc_checksum_method_client_write_vendor, 6916),
      CHECKSUM(vorc_checksum_method_client_flash_settings, 30615),
      CHECKSUM(vorc_checksum_method_client_reset_zero, 594),
      CHECKSUM(vorc_checksum_method_client_zero, 31351),
      CHECKSUM(vorc_checksum_method_client_update_accessory_info_map, 55169),
      CHECKSUM(vorc_checksum_method_client_subscribe_events, 22633),
      CHECKSUM(vorc_checksum_method_client_subscribe_device_list, 7315),
      CHECKSUM(vorc_checksum_method_client_subscribe_shot_delay, 44717),
      CHECKSUM(vorc_checksum_method_client_subscribe_accessory_map, 52950),
      CHECKSUM(vorc_checksum_method_eventstream_next, 48842),
      CHECKSUM(vorc_checksum_method_deviceliststream_next, 60872),
      CHECKSUM(vorc_checksum_method_shotdelaystream_next, 64149),
      CHECKSUM(vorc_checksum_method_accessorymapstream_next, 22421),
      CHECKSUM(vorc_checksum_constructor_trackinghistory_new, 32400),
      CHECKSUM(vorc_checksum_method_trackinghistory_push, 2611),
      CHECKSUM(vorc_checksum_method_trackinghistory_latest, 47822),
      CHECKSUM(vorc_checksum_method_trackinghistory_get_closest, 3970),
      CHECKSUM(vorc_checksum_method_generalerror_message, 8232),
  };
#undef CHECKSUM
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.fn(), row.expected);
    // Resolves the checksum function by name, as a binding does, and calls it through a plain
    // function pointer.
    auto* exported =
        reinterpret_cast<uint16_t (*)()>(find_export(row.name));
    // Because this ASSERT sits in the test body, a missing export ends the whole test rather than
    // just this row.
    ASSERT_NE(exported, nullptr);
    EXPECT_EQ(exported(), row.expected);
  }
}

// ---- Declarations ----

// Type words as a binding reads them.
const std::string kDevice = "Record<vorc::ffi_common::Device>";
// Each type word is a kind wrapper around the item's module path and name. Wrappers such as
// List<...> and Optional<...> enclose them, as in the rows below.
const std::string kTrackingEvent = "Record<vorc::ffi_common::TrackingEvent>";
const std::string kVector2 = "Record<vorc::funny::Vector2f32>";
const std::string kVector3 = "Record<vorc::funny::Vector3f32>";
const std::string kClientError = "Enum<vorc::client::ClientError>";
const std::string kGeneralError = "Object<vorc::client::GeneralError>";
// str_or_null() turns a JSON null into this same text. An absent result, error, repr or payload
// therefore compares equal to kNone.
const std::string kNone = "null";

// "name: type" for each argument or field, "name: payload [docs]" for
// each variant.
std::vector<std::string> members(const Json& list,
                                 const std::string& type_key) {
  // Formats each array element as "name: type". A null type or payload prints "null", and "docs"
  // is appended in brackets when present. A variant with name Usb, a null payload and docs "Direct
  // USB connection" becomes "Usb: null [Direct USB connection]". Array order is kept, so
  // comparisons are order-sensitive.
  std::vector<std::string> out;
  for (const Json& m : list.items) {
    // m["name"] and m[type_key] throw if an element lacks either key.
    std::string line = m["name"].text + ": " + m[type_key].str_or_null();
    if (m.has("docs")) line += " [" + m["docs"].text + "]";
    out.push_back(line);
  }
  return out;
}

// Compares every field of each constructor and method document with a hand-written expected
// signature.
TEST(Metadata, ConstructorsAndMethodsDeclareTheirSignatures) {
  // result and error are std::string so that rows can build them by concatenation. checksum is
  // int64_t to match Json::number.
  struct Row {
    const char* data;
    const char* kind;
    const char* module;
    const char* object;
    const char* name;
    bool is_async;
    std::vector<std::string> args;
    std::string result;
    std::string error;
    int64_t checksum;
  };
  const Row rows[] = {
      {META_VORC_CONSTRUCTOR_CLIENT_NEW,
       "constructor",
       "vorc::client",
       "Client",
       "new",
       false,
       {},
       "Object<vorc::client::Client>",
       kNone,
       1403},
      {META_VORC_CONSTRUCTOR_TRACKINGHISTORY_NEW,
       "constructor",
       "vorc::tracking_history",
       "TrackingHistory",
       "new",
       false,
       {"capacity: u32"},
       "Object<vorc::tracking_history::TrackingHistory>",
       kNone,
       32400},
      {META_VORC_METHOD_CLIENT_CONNECT,
       "method",
       "vorc::client",
       "Client",
       "connect",
       true,
       {},
       kNone,
       kGeneralError,
       43850},
      {META_VORC_METHOD_CLIENT_GET_DEVICE_LIST,
       "method",
       "vorc::client",
       "Client",
       "get_device_list",
       true,
       {},
       "List<" + kDevice + ">",
       kGeneralError,
       57745},
      {META_VORC_METHOD_CLIENT_GET_ACCESSORY_MAP,
       "method",
       "vorc::client",
       "Client",
       "get_accessory_map",
       true,
       {},
       "List<Record<vorc::ffi_common::AccessoryMapEntry>>",
       kGeneralError,
       30177},
      {META_VORC_METHOD_CLIENT_GET_SCREEN_INFO_BY_ID,
       "method",
       "vorc::client",
       "Client",
       "get_screen_info_by_id",
       true,
       {"screen_id: u8"},
       "Record<vorc::ffi_common::ScreenInfo>",
       kClientError,
       19114},
      {META_VORC_METHOD_CLIENT_GET_SHOT_DELAY,
       "method",
       "vorc::client",
       "Client",
       "get_shot_delay",
       true,
       {"device: " + kDevice},
       "u16",
       kClientError,
       12701},
      {META_VORC_METHOD_CLIENT_SET_SHOT_DELAY,
       "method",
       "vorc::client",
       "Client",
       "set_shot_delay",
       true,
       {"device: " + kDevice, "delay_ms: u16"},
       kNone,
       kClientError,
       26290},
      {META_VORC_METHOD_CLIENT_RESET_SHOT_DELAY,
       "method",
       "vorc::client",
       "Client",
       "reset_shot_delay",
       true,
       {"device: " + kDevice},
       "u16",
       kClientError,
       15133},
      {META_VORC_METHOD_CLIENT_SAVE_SHOT_DELAY,
       "method",
       "vorc::client",
       "Client",
       "save_shot_delay",
       true,
       {"device: " + kDevice},
       kNone,
       kClientError,
       27586},
      {META_VORC_METHOD_CLIENT_READ_REGISTER,
       "method",
       "vorc::client",
       "Client",
       "read_register",
       true,
       {"device: " + kDevice, "port: u8", "bank: u8", "address: u8"},
       "u8",
       kClientError,
       44498},
      {META_VORC_METHOD_CLIENT_WRITE_REGISTER,
       "method",
       "vorc::client",
       "Client",
       "write_register",
       true,
       {"device: " + kDevice, "port: u8", "bank: u8", "address: u8",
        "data: u8"},
       kNone,
       kClientError,
       59854},
      {META_VORC_METHOD_CLIENT_WRITE_VENDOR,
       "method",
       "vorc::client",
       "Client",
       "write_vendor",
       true,
       {"device: " + kDevice, "tag: u8", "data: bytes"},
       kNone,
       kClientError,
       6916},
      {META_VORC_METHOD_CLIENT_FLASH_SETTINGS,
       "method",
       "vorc::client",
       "Client",
       "flash_settings",
       true,
       {"device: " + kDevice},
       kNone,
       kClientError,
       30615},
      {META_VORC_METHOD_CLIENT_RESET_ZERO,
       "method",
       "vorc::client",
       "Client",
       "reset_zero",
       true,
       {"device: " + kDevice},
       kNone,
       kClientError,
       594},
      {META_VORC_METHOD_CLIENT_ZERO,
       "method",
       "vorc::client",
       "Client",
       "zero",
       true,
       {"device: " + kDevice, "translation: " + kVector3,
        "target: " + kVector2},
       kNone,
       kClientError,
       31351},
      {META_VORC_METHOD_CLIENT_UPDATE_ACCESSORY_INFO_MAP,
       "method",
       "vorc::client",
       "Client",
       "update_accessory_info_map",
       true,
       {"entries: List<Record<vorc::ffi_common::AccessoryInfoMapEntry>>"},
       kNone,
       kClientError,
       55169},
      {META_VORC_METHOD_CLIENT_SUBSCRIBE_EVENTS,
       "method",
       "vorc::client",
       "Client",
       "subscribe_events",
       true,
       {},
       "Object<vorc::client::EventStream>",
       kClientError,
       22633},
      {META_VORC_METHOD_CLIENT_SUBSCRIBE_DEVICE_LIST,
       "method",
       "vorc::client",
       "Client",
       "subscribe_device_list",
       true,
       {},
       "Object<vorc::client::DeviceListStream>",
       kClientError,
       7315},
      {META_VORC_METHOD_CLIENT_SUBSCRIBE_SHOT_DELAY,
       "method",
       "vorc::client",
       "Client",
       "subscribe_shot_delay",
       true,
       {"device: " + kDevice},
       "Object<vorc::client::ShotDelayStream>",
       kClientError,
       44717},
      {META_VORC_METHOD_CLIENT_SUBSCRIBE_ACCESSORY_MAP,
       "method",
       "vorc::client",
       "Client",
       "subscribe_accessory_map",
       true,
       {},
       "Object<vorc::client::AccessoryMapStream>",
       kClientError,
       52950},
      {META_VORC_METHOD_EVENTSTREAM_NEXT,
       "method",
       "vorc::client",
       "EventStream",
       "next",
       true,
       {},
       "Enum<vorc::ffi_common::Event>",
       kClientError,
       48842},
      {META_VORC_METHOD_DEVICELISTSTREAM_NEXT,
       "method",
       "vorc::client",
       "DeviceListStream",
       "next",
       true,
       {},
       "List<" + kDevice + ">",
       kClientError,
       60872},
      {META_VORC_METHOD_SHOTDELAYSTREAM_NEXT,
       "method",
       "vorc::client",
       "ShotDelayStream",
       "next",
       true,
       {},
       "u16",
       kClientError,
       64149},
      {META_VORC_METHOD_ACCESSORYMAPSTREAM_NEXT,
       "method",
       "vorc::client",
       "AccessoryMapStream",
       "next",
       true,
       {},
       "List<Record<vorc::ffi_common::AccessoryMapEntry>>",
       kClientError,
       22421},
      {META_VORC_METHOD_TRACKINGHISTORY_PUSH,
       "method",
       "vorc::tracking_history",
       "TrackingHistory",
       "push",
       false,
       {"event: " + kTrackingEvent},
       kNone,
       kNone,
       2611},
      {META_VORC_METHOD_TRACKINGHISTORY_LATEST,
       "method",
       "vorc::tracking_history",
       "TrackingHistory",
       "latest",
       false,
       {},
       "Optional<" + kTrackingEvent + ">",
       kNone,
       47822},
      {META_VORC_METHOD_TRACKINGHISTORY_GET_CLOSEST,
       "method",
       "vorc::tracking_history",
       "TrackingHistory",
       "get_closest",
       false,
       {"timestamp: u32"},
       "Optional<" + kTrackingEvent + ">",
       kNone,
       3970},
      {META_VORC_METHOD_GENERALERROR_MESSAGE,
       "method",
       "vorc::client",
       "GeneralError",
       "message",
       false,
       {},
       "string",
       kNone,
       8232},
  };
  // Failures are labelled with Object.name, for example "Client.connect".
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.object) + "." + row.name);
    Json doc = parse(row.data);
    EXPECT_EQ(doc["kind"].text, row.kind);
    EXPECT_EQ(doc["module"].text, row.module);
    EXPECT_EQ(doc["object"].text, row.object);
    EXPECT_EQ(doc["name"].text, row.name);
    // Requires a real JSON boolean, so 0 or 1 would not pass. The ASSERT ends the whole test, not
    // just this row.
    ASSERT_EQ(doc["is_async"].type, Json::Type::kBool);
    EXPECT_EQ(doc["is_async"].boolean, row.is_async);
    // The expected args carry no docs suffix, so an argument that gained "docs" would fail this
    // comparison.
    EXPECT_EQ(members(doc["args"], "type"), row.args);
    EXPECT_EQ(doc["result"].str_or_null(), row.result);
    EXPECT_EQ(doc["error"].str_or_null(), row.error);
    // Must agree with the values returned by the checksum functions in the previous test.
    EXPECT_EQ(doc["checksum"].number, row.checksum);
  }
}

// Field order matters because whole vectors are compared.
TEST(Metadata, RecordsDeclareTheirFieldsInOrder) {
  struct Row {
    const char* data;
    const char* module;
    const char* name;
    std::vector<std::string> fields;
  };
  // Shared by several rows below.
  const std::string accessory_info = "Record<vorc::ffi_common::AccessoryInfo>";
  const Row rows[] = {
      {META_VORC_RECORD_DEVICE,
       "vorc::ffi_common",
       "Device",
       {"uuid: bytes", "transport: Enum<vorlin_hub_common::device::Transport>",
        "capabilities: u8", "firmware_version: Optional<List<u16>>",
        "events_transport: Enum<vorlin_hub_common::device::EventsTransport>",
        "events_connected: bool", "product_id: Optional<u16>", "name: string"}},
      {META_VORC_RECORD_DEVICEEVENT,
       "vorc::ffi_common",
       "DeviceEvent",
       {"device: " + kDevice, "kind: Enum<vorc::ffi_common::DeviceEventKind>"}},
      {META_VORC_RECORD_TRACKINGEVENT,
       "vorc::ffi_common",
       "TrackingEvent",
       {"timestamp: u32", "aimpoint: " + kVector2,
        "pose: Record<vorc::ffi_common::Pose>", "distance: f32",
        "screen_id: u32"}},
      {META_VORC_RECORD_ACCELEROMETEREVENT,
       "vorc::ffi_common",
       "AccelerometerEvent",
       {"timestamp: u32", "accel: " + kVector3, "gyro: " + kVector3,
        "euler_angles: " + kVector3}},
      {META_VORC_RECORD_IMPACTEVENT,
       "vorc::ffi_common",
       "ImpactEvent",
       {"timestamp: u32"}},
      {META_VORC_RECORD_PACKETEVENT,
       "vorc::ffi_common",
       "PacketEvent",
       {"ty: u8", "data: Enum<vorc::ffi_common::PacketData>"}},
      {META_VORC_RECORD_VENDOREVENTPACKETDATA,
       "vorc::ffi_common",
       "VendorEventPacketData",
       {"len: u8", "data: bytes"}},
      {META_VORC_RECORD_PAIRINGRESULT,
       "vorc::ffi_common",
       "PairingResult",
       {"success: bool", "paired_address: bytes", "paired_name: string",
        "error: string"}},
      {META_VORC_RECORD_BATTERYEVENT,
       "vorc::ffi_common",
       "BatteryEvent",
       {"percent: u8", "charging: bool"}},
      {META_VORC_RECORD_DONGLEPAIRINGRESULT,
       "vorc::ffi_common",
       "DonglePairingResult",
       {"dongle_id: string", "success: bool", "paired_address: bytes",
        "paired_name: string", "error: string"}},
      {META_VORC_RECORD_ACCESSORYEVENT,
       "vorc::ffi_common",
       "AccessoryEvent",
       {"info: " + accessory_info,
        "kind: Enum<vorc::ffi_common::AccessoryEventKind>"}},
      {META_VORC_RECORD_ACCESSORYINFO,
       "vorc::ffi_common",
       "AccessoryInfo",
       {"name: string", "ty: Enum<vorc::ffi_common::AccessoryType>",
        "assignment: Optional<u64>"}},
      {META_VORC_RECORD_ACCESSORYINFOMAPENTRY,
       "vorc::ffi_common",
       "AccessoryInfoMapEntry",
       {"key: u64", "info: " + accessory_info}},
      {META_VORC_RECORD_ACCESSORYMAPENTRY,
       "vorc::ffi_common",
       "AccessoryMapEntry",
       {"key: u64", "status: Record<vorc::ffi_common::AccessoryStatus>"}},
      {META_VORC_RECORD_ACCESSORYSTATUS,
       "vorc::ffi_common",
       "AccessoryStatus",
       {"info: " + accessory_info, "connected: bool"}},
      {META_VORC_RECORD_POSE,
       "vorc::ffi_common",
       "Pose",
       {"rotation: Record<vorc::funny::Matrix3f32>",
        "translation: Record<vorc::funny::Matrix3x1f32>"}},
      {META_VORC_RECORD_SCREENINFO,
       "vorc::ffi_common",
       "ScreenInfo",
       {"id: u8", "tl: " + kVector2, "tr: " + kVector2, "bl: " + kVector2,
        "br: " + kVector2}},
      {META_VORC_RECORD_MATRIX3F32,
       "vorc::funny",
       "Matrix3f32",
       {"m11: f32", "m12: f32", "m13: f32", "m21: f32", "m22: f32", "m23: f32",
        "m31: f32", "m32: f32", "m33: f32"}},
      {META_VORC_RECORD_MATRIX3X1F32,
       "vorc::funny",
       "Matrix3x1f32",
       {"x: f32", "y: f32", "z: f32"}},
      {META_VORC_RECORD_VECTOR2F32,
       "vorc::funny",
       "Vector2f32",
       {"x: f32", "y: f32"}},
      {META_VORC_RECORD_VECTOR3F32,
       "vorc::funny",
       "Vector3f32",
       {"x: f32", "y: f32", "z: f32"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Json doc = parse(row.data);
    EXPECT_EQ(doc["kind"].text, "record");
    EXPECT_EQ(doc["module"].text, row.module);
    EXPECT_EQ(doc["name"].text, row.name);
    // The records listed here must carry no "docs" key.
    EXPECT_FALSE(doc.has("docs"));
    // Fields use the "type" key, the same key as arguments.
    EXPECT_EQ(members(doc["fields"], "type"), row.fields);
  }
}

// Besides variants, checks the optional repr and docs. A missing value of either is compared as
// "null".
TEST(Metadata, EnumsDeclareVariantsPayloadsWidthAndDocs) {
  struct Row {
    const char* data;
    const char* module;
    const char* name;
    // Width of the enum's representation as a type word. "null" is expected when the document's
    // repr is JSON null.
    std::string repr;
    std::string docs;
    std::vector<std::string> variants;
  };
  // Payload type shared by two AccessoryEventKind variants.
  const std::string opt_u64 = "Optional<u64>";
  const Row rows[] = {
      {META_VORLIN_HUB_COMMON_ENUM_TRANSPORT,
       "vorlin_hub_common::device",
       "Transport",
       "u8",
       kNone,
       {"Usb: null [Direct USB connection]",
        "UsbMux: null [BLE connection via mux/dongle]",
        "UdpMux: null [UDP connection via mux (not yet implemented)]"}},
      {META_VORLIN_HUB_COMMON_ENUM_EVENTSTRANSPORT,
       "vorlin_hub_common::device",
       "EventsTransport",
       "u8",
       "How events/sensor data are transmitted from the device",
       {"Wired: null [Events transmitted via wired USB connection]",
        "Bluetooth: null [Events transmitted via BLE (wireless)]"}},
      {META_VORC_ENUM_CLIENTERROR,
       "vorc::client",
       "ClientError",
       kNone,
       kNone,
       {"NotConnected: null", "StreamEnd: null"}},
      {META_VORC_ENUM_EVENT,
       "vorc::ffi_common",
       "Event",
       kNone,
       kNone,
       {"AccessoryEvent: Record<vorc::ffi_common::AccessoryEvent>",
        "DeviceEvent: Record<vorc::ffi_common::DeviceEvent>",
        "DonglePairingResult: Record<vorc::ffi_common::DonglePairingResult>"}},
      {META_VORC_ENUM_DEVICEEVENTKIND,
       "vorc::ffi_common",
       "DeviceEventKind",
       kNone,
       kNone,
       {"AccelerometerEvent: Record<vorc::ffi_common::AccelerometerEvent>",
        "TrackingEvent: " + kTrackingEvent,
        "ImpactEvent: Record<vorc::ffi_common::ImpactEvent>",
        "ZeroResult: bool", "SaveZeroResult: bool",
        "PacketEvent: Record<vorc::ffi_common::PacketEvent>",
        "CapabilitiesChanged: null",
        "PairingResult: Record<vorc::ffi_common::PairingResult>",
        "BatteryEvent: Record<vorc::ffi_common::BatteryEvent>"}},
      {META_VORC_ENUM_PACKETDATA,
       "vorc::ffi_common",
       "PacketData",
       kNone,
       kNone,
       {"Unsupported: null",
        "VendorEvent: Record<vorc::ffi_common::VendorEventPacketData>"}},
      {META_VORC_ENUM_ACCESSORYTYPE,
       "vorc::ffi_common",
       "AccessoryType",
       kNone,
       kNone,
       {"DryFireMag: null", "MantisX: null"}},
      {META_VORC_ENUM_ACCESSORYEVENTKIND,
       "vorc::ffi_common",
       "AccessoryEventKind",
       kNone,
       kNone,
       {"Connect: " + opt_u64, "Disconnect: null",
        "AssignmentChange: " + opt_u64}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Json doc = parse(row.data);
    EXPECT_EQ(doc["kind"].text, "enum");
    EXPECT_EQ(doc["module"].text, row.module);
    EXPECT_EQ(doc["name"].text, row.name);
    EXPECT_EQ(doc["repr"].str_or_null(), row.repr);
    // A missing "docs" key is read as "null", so rows without docs expect kNone.
    EXPECT_EQ(doc.has("docs") ? doc["docs"].text : kNone, row.docs);
    // Variant lines use the "payload" key, and the variant's docs appear in brackets.
    EXPECT_EQ(members(doc["variants"], "payload"), row.variants);
  }
}

TEST(Metadata, NamespacesAndObjects) {
  using Namespace = std::pair<const char*, const char*>;
  // Both namespace documents are checked against the same contract and metadata versions.
  for (auto [data, name] :
       {Namespace{META_NAMESPACE_VORC, "vorc"},
        Namespace{META_NAMESPACE_VORLIN_HUB_COMMON, "vorlin_hub_common"}}) {
    Json doc = parse(data);
    EXPECT_EQ(doc["name"].text, name);
    // The document must report the same contract version as the exported function returns at run
    // time.
    EXPECT_EQ(doc["contract_version"].number, ffi_vorc_contract_version());
    EXPECT_EQ(doc["metadata_version"].number, 1);
  }
  struct Row {
    const char* data;
    const char* module;
    const char* name;
  };
  // Only module and name are checked here. The keys of object documents are checked by the
  // per-symbol test.
  const Row objects[] = {
      {META_VORC_INTERFACE_CLIENT, "vorc::client", "Client"},
      {META_VORC_INTERFACE_EVENTSTREAM, "vorc::client", "EventStream"},
      {META_VORC_INTERFACE_DEVICELISTSTREAM, "vorc::client",
       "DeviceListStream"},
      {META_VORC_INTERFACE_SHOTDELAYSTREAM, "vorc::client", "ShotDelayStream"},
      {META_VORC_INTERFACE_ACCESSORYMAPSTREAM, "vorc::client",
       "AccessoryMapStream"},
      {META_VORC_INTERFACE_TRACKINGHISTORY, "vorc::tracking_history",
       "TrackingHistory"},
      {META_VORC_INTERFACE_GENERALERROR, "vorc::client", "GeneralError"},
  };
  for (const Row& row : objects) {
    Json doc = parse(row.data);
    EXPECT_EQ(doc["module"].text, row.module);
    EXPECT_EQ(doc["name"].text, row.name);
  }
}

// Every Record<...>, Enum<...> and Object<...> named in any document is an
// item that has a document of that kind, in that module.
TEST(Metadata, EveryTypeReferenceNamesADocumentedItem) {
  // Starts with the primitive type words. Each record, enum and object document then adds the
  // reference under which other documents name it.
  std::set<std::string> declared = {"u8",  "u16",  "u32",    "u64",
                                    "f32", "bool", "string", "bytes"};
  std::vector<Json> docs;
  for (const Symbol& symbol : kSymbols) {
    // doc is taken from back() right after push_back. It is used only before the next push_back,
    // which may reallocate the vector.
    docs.push_back(parse(symbol.data));
    const Json& doc = docs.back();
    const std::string& kind = doc["kind"].text;
    // Namespace documents have no module. Their empty ref is never inserted, because their kind is
    // none of the three below.
    std::string ref =
        doc.has("module") ? doc["module"].text + "::" + doc["name"].text : "";
    if (kind == "record") declared.insert("Record<" + ref + ">");
    if (kind == "enum") declared.insert("Enum<" + ref + ">");
    if (kind == "object") declared.insert("Object<" + ref + ">");
  }
  // Checks one type value. JSON null, meaning no result, error or payload, needs no declaration.
  auto check = [&](const Json& type) {
    if (type.is_null()) return;
    std::string t = type.text;
    // Repeats until a whole pass strips nothing. "Optional<List<u16>>" loses Optional< and then,
    // in the same pass, List<, leaving "u16". The next pass strips nothing and the loop stops.
    for (bool unwrapped = true; unwrapped;) {
      unwrapped = false;
      for (std::string_view wrapper : {"Optional<", "List<"})
        if (t.starts_with(wrapper) && t.ends_with(">")) {
          t = t.substr(wrapper.size(), t.size() - wrapper.size() - 1);
          unwrapped = true;
        }
    }
    // The message shows the type as written, before any unwrapping.
    EXPECT_TRUE(declared.count(t)) << type.text;
  };
  size_t references = 0;
  for (const Json& doc : docs) {
    // Arguments and fields name their type under "type", and variants name theirs under "payload".
    // m["payload"] throws if an element has neither key.
    for (const char* list : {"args", "fields", "variants"}) {
      if (!doc.has(list)) continue;
      for (const Json& m : doc[list].items) {
        check(m.has("type") ? m["type"] : m["payload"]);
        ++references;
      }
    }
    // Result and error are checked only on constructor and method documents, the only kinds that
    // have these keys.
    if (doc.has("result")) check(doc["result"]);
    if (doc.has("error")) check(doc["error"]);
  }
  // Guards against the loops passing without checking a single reference.
  EXPECT_GT(references, 0u);
}

}  // namespace
