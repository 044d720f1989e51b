// Build-time generator: renders the interface table into one C++ source
// that defines every META_* data symbol (one JSON document per item, format
// in docs/metadata.md) and every vorc_checksum_* function.
//
// Usage: metagen <output.cpp>. Exits non-zero, writing nothing, when the
// table would give two items the same symbol.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <string_view>

#include "vorc/boundary/contract.h"
#include "vorc/boundary/interface_table.h"

namespace {

using namespace vorc::interface_table;

// Version of the JSON layout, stated in each namespace document.
constexpr int kMetadataVersion = 1;

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The export namespace an item belongs to: its module's first segment.
std::string_view namespace_of(const Item& item) {
  if (item.kind == ItemKind::kNamespace) return item.name;
  return item.module.substr(0, item.module.find("::"));
}

std::string_view kind_word(ItemKind kind) {
  switch (kind) {
    case ItemKind::kNamespace:
      return "namespace";
    case ItemKind::kObject:
      return "object";
    case ItemKind::kConstructor:
      return "constructor";
    case ItemKind::kMethod:
      return "method";
    case ItemKind::kRecord:
      return "record";
    case ItemKind::kEnum:
      return "enum";
  }
  return "";
}

std::string_view symbol_kind(ItemKind kind) {
  switch (kind) {
    case ItemKind::kNamespace:
      return "NAMESPACE";
    case ItemKind::kObject:
      return "INTERFACE";
    case ItemKind::kConstructor:
      return "CONSTRUCTOR";
    case ItemKind::kMethod:
      return "METHOD";
    case ItemKind::kRecord:
      return "RECORD";
    case ItemKind::kEnum:
      return "ENUM";
  }
  return "";
}

bool is_callable(const Item& item) {
  return item.kind == ItemKind::kConstructor || item.kind == ItemKind::kMethod;
}

// META_NAMESPACE_<NS> or META_<NS>_<KIND>_[<OBJECT>_]<ITEM>, with object
// names written without separators, as in the export names.
std::string meta_symbol(const Item& item) {
  if (item.kind == ItemKind::kNamespace)
    return "META_NAMESPACE_" + upper(item.name);
  std::string name = "META_" + upper(namespace_of(item)) + "_";
  name += symbol_kind(item.kind);
  name += "_";
  if (is_callable(item)) name += upper(item.object) + "_";
  return name + upper(item.name);
}

std::string checksum_function(const Item& item) {
  return std::string(namespace_of(item)) + "_checksum_" +
         std::string(kind_word(item.kind)) + "_" + lower(item.object) + "_" +
         std::string(item.name);
}

std::string type_text(const TypeRef& type) {
  switch (type.kind) {
    case TypeKind::kPrimitive:
      return std::string(type.name);
    case TypeKind::kRecord:
      return "Record<" + std::string(type.module) +
             "::" + std::string(type.name) + ">";
    case TypeKind::kEnum:
      return "Enum<" + std::string(type.module) +
             "::" + std::string(type.name) + ">";
    case TypeKind::kObject:
      return "Object<" + std::string(type.module) +
             "::" + std::string(type.name) + ">";
    case TypeKind::kOptional:
      return "Optional<" + type_text(*type.element) + ">";
    case TypeKind::kList:
      return "List<" + type_text(*type.element) + ">";
  }
  return "";
}

std::string json_string(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    unsigned char u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", u);
      out += esc;
    } else {
      out += c;  // UTF-8 passes through unchanged
    }
  }
  return out + "\"";
}

std::string json_type(const TypeRef* type) {
  return type == nullptr ? "null" : json_string(type_text(*type));
}

// Appends ,"key":value.
void put(std::string& doc, std::string_view key, const std::string& value) {
  doc += ",";
  doc += json_string(key);
  doc += ":";
  doc += value;
}

std::string members_json(const Item& item, std::string_view type_key) {
  std::string out = "[";
  bool first = true;
  for (const Member& member : item.member_list()) {
    if (!first) out += ",";
    first = false;
    out += "{\"name\":" + json_string(member.name);
    put(out, type_key, json_type(member.type));
    if (!member.docs.empty()) put(out, "docs", json_string(member.docs));
    out += "}";
  }
  return out + "]";
}

std::string document(const Item& item) {
  std::string doc = "{\"kind\":" + json_string(kind_word(item.kind));
  if (item.kind == ItemKind::kNamespace) {
    put(doc, "name", json_string(item.name));
    put(doc, "contract_version", std::to_string(vorc::kContractVersion));
    put(doc, "metadata_version", std::to_string(kMetadataVersion));
    return doc + "}";
  }
  put(doc, "module", json_string(item.module));
  if (is_callable(item)) put(doc, "object", json_string(item.object));
  put(doc, "name", json_string(item.name));
  if (!item.docs.empty()) put(doc, "docs", json_string(item.docs));
  switch (item.kind) {
    case ItemKind::kConstructor:
    case ItemKind::kMethod:
      put(doc, "is_async", item.is_async ? "true" : "false");
      put(doc, "args", members_json(item, "type"));
      put(doc, "result", json_type(item.result));
      put(doc, "error", json_type(item.error));
      put(doc, "checksum", std::to_string(item.checksum));
      break;
    case ItemKind::kRecord:
      put(doc, "fields", members_json(item, "type"));
      break;
    case ItemKind::kEnum:
      put(doc, "repr", item.repr.empty() ? "null" : json_string(item.repr));
      put(doc, "variants", members_json(item, "payload"));
      break;
    case ItemKind::kNamespace:
    case ItemKind::kObject:
      break;
  }
  return doc + "}";
}

// A C string literal holding `text`; bytes outside printable ASCII become
// three-digit octal escapes, so the literal is exact whatever the source
// and execution character sets.
std::string c_literal(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    unsigned char u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\' || c == '?') {
      out += '\\';
      out += c;
    } else if (u < 0x20 || u >= 0x7f) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\%03o", u);
      out += esc;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: metagen <output.cpp>\n";
    return 2;
  }
  std::ostringstream out;
  out << "// Generated by metagen from vorc/boundary/interface_table.h."
         " Do not edit.\n"
         "#include <stdint.h>\n\n"
         "#include \"include/vorc/vorc.h\"\n\n";

  std::set<std::string> seen;
  for (const Item& item : kItems) {
    std::string symbol = meta_symbol(item);
    if (!seen.insert(symbol).second) {
      std::cerr << "metagen: two items map to " << symbol << "\n";
      return 1;
    }
    out << "extern \"C\" VORC_EXPORT const char " << symbol << "[] =\n    "
        << c_literal(document(item)) << ";\n";
  }
  out << "\n";
  for (const Item& item : kItems) {
    if (!is_callable(item)) continue;
    out << "extern \"C\" VORC_EXPORT uint16_t VORC_CALL "
        << checksum_function(item) << "(void) {\n  return " << item.checksum
        << ";\n}\n";
  }

  std::ofstream file(argv[1], std::ios::binary | std::ios::trunc);
  file << out.str();
  file.close();
  if (!file) {
    std::cerr << "metagen: cannot write " << argv[1] << "\n";
    return 1;
  }
  return 0;
}
