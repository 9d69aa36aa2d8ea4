/*
 * Turns Json values into text in three forms, and text into Json values under strict rules. The
 * dump functions differ only in the Form and line end they hand to write_value, which recurses
 * through arrays and objects and sends strings to write_string and floating-point numbers to
 * format_double. The recursion has no depth check of its own; parse_json_strict bounds the nesting
 * of what it accepts. The remaining functions read members of parsed values and separate empty,
 * absent and non-text ones.
 */
#include "common/json.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "common/json_limits.h"
#include "common/utf8.h"

namespace nd {
namespace {

enum class Form { api, config, ascii };

const char HEX_DIGITS[] = "0123456789abcdef";

void append_u_escape(std::string& out, unsigned v) {
  out += "\\u";
  out.push_back(HEX_DIGITS[(v >> 12) & 0xF]);
  out.push_back(HEX_DIGITS[(v >> 8) & 0xF]);
  out.push_back(HEX_DIGITS[(v >> 4) & 0xF]);
  out.push_back(HEX_DIGITS[v & 0xF]);
}

// Printable ASCII other than the quote and the backslash goes out as it is
// in every form.
bool plain_byte(char c) {
  const auto b = static_cast<unsigned char>(c);
  return b >= 0x20 && b < 0x7F && c != '"' && c != '\\';
}

// Copies runs of plain bytes in one append and decodes only what stops a run. After the decoding,
// `start` to `pos` spans the source bytes of that one character.
void write_string(std::string& out, std::string_view s, Form form) {
  out.push_back('"');
  std::size_t pos = 0;
  while (pos < s.size()) {
    std::size_t start = pos;
    while (pos < s.size() && plain_byte(s[pos])) ++pos;
    if (pos > start) {
      out.append(s.data() + start, pos - start);
      if (pos == s.size()) break;
      start = pos;
    }
    bool replaced;
    const char32_t cp = next_code_point(s, pos, &replaced);
    switch (cp) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '\b': out += "\\b"; continue;
      case '\f': out += "\\f"; continue;
      default: break;
    }
    if (cp < 0x20) {
      append_u_escape(out, cp);
    } else if (form == Form::ascii && cp > 0x7E) {
      if (cp >= 0x10000) {
        const char32_t v = cp - 0x10000;
        append_u_escape(out, 0xD800 + (v >> 10));
        append_u_escape(out, 0xDC00 + (v & 0x3FF));
      } else {
        append_u_escape(out, cp);
      }
    } else if (replaced) {
      append_utf8(out, 0xFFFD);  // never emit invalid UTF-8
    } else {
      // Valid non-ASCII text is copied from the source bytes; DEL also lands here, unescaped, in
      // the api and config forms.
      out.append(s, start, pos - start);
    }
  }
  out.push_back('"');
}

// `depth` is the level of the line holding the opening bracket: members go one level deeper and
// the closing bracket returns to it. Only the config form uses it.
void write_value(std::string& out, const Json& v, Form form, int depth, const std::string& eol) {
  const bool indent = form == Form::config;
  auto newline = [&](int level) {
    out += eol;
    out.append(static_cast<std::size_t>(level) * 2, ' ');
  };
  switch (v.type()) {
    case Json::value_t::object: {
      if (v.empty()) {
        out += "{}";
        return;
      }
      out.push_back('{');
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        // With indentation the line end follows the comma, so a blank there would trail on every
        // member line.
        if (!first) out += indent ? "," : ", ";
        first = false;
        if (indent) newline(depth + 1);
        write_string(out, it.key(), form);
        out += ": ";
        write_value(out, it.value(), form, depth + 1, eol);
      }
      if (indent) newline(depth);
      out.push_back('}');
      return;
    }
    case Json::value_t::array: {
      if (v.empty()) {
        out += "[]";
        return;
      }
      out.push_back('[');
      bool first = true;
      for (const auto& item : v) {
        if (!first) out += indent ? "," : ", ";
        first = false;
        if (indent) newline(depth + 1);
        write_value(out, item, form, depth + 1, eol);
      }
      if (indent) newline(depth);
      out.push_back(']');
      return;
    }
    case Json::value_t::string: write_string(out, v.get_ref<const std::string&>(), form); return;
    case Json::value_t::boolean: out += v.get<bool>() ? "true" : "false"; return;
    case Json::value_t::number_integer: out += std::to_string(v.get<std::int64_t>()); return;
    case Json::value_t::number_unsigned: out += std::to_string(v.get<std::uint64_t>()); return;
    case Json::value_t::number_float: out += format_double(v.get<double>()); return;
    default: out += "null"; return;
  }
}

}  // namespace

void append_json_text(std::string& out, std::string_view text) {
  write_string(out, text, Form::api);
}

std::string dump_api(const Json& value) {
  std::string out;
  write_value(out, value, Form::api, 0, "\n");
  return out;
}

std::string dump_config(const Json& value, const std::string& eol) {
  std::string out;
  write_value(out, value, Form::config, 0, eol);
  return out;
}

std::string dump_ascii(const Json& value) {
  std::string out;
  write_value(out, value, Form::ascii, 0, "\n");
  return out;
}

std::string format_double(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "Infinity" : "-Infinity";
  // Negative zero equals zero, so only the sign bit tells them apart.
  if (v == 0) return std::signbit(v) ? "-0.0" : "0.0";
  // Shortest round-trip digits in scientific form, e.g. "1.9256e+00".
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string sci(buf, res.ptr);
  std::string out;
  if (sci[0] == '-') {
    out.push_back('-');
    sci.erase(0, 1);
  }
  const auto e_pos = sci.find('e');
  std::string digits;
  // Collects the digits without the point: 1.9256e+00 gives "19256" with exponent 0, hence decpt
  // 1.
  for (std::size_t i = 0; i < e_pos; ++i)
    if (sci[i] != '.') digits.push_back(sci[i]);
  const int exp10 = std::stoi(sci.substr(e_pos + 1));
  const int decpt = exp10 + 1;  // value = 0.DIGITS * 10^decpt
  const int n = static_cast<int>(digits.size());
  // Decides between plain and exponent form: 0.0001 has decpt -3 and stays plain, 1e-05 has -4 and
  // does not; 1e15 has 16 and stays plain, 1e16 has 17 and does not.
  if (decpt > -4 && decpt <= 16) {
    if (decpt <= 0) {
      out += "0.";
      out.append(static_cast<std::size_t>(-decpt), '0');
      out += digits;
    } else if (decpt >= n) {
      out += digits;
      out.append(static_cast<std::size_t>(decpt - n), '0');
      out += ".0";
    } else {
      out += digits.substr(0, decpt);
      out.push_back('.');
      out += digits.substr(decpt);
    }
    return out;
  }
  out.push_back(digits[0]);
  if (n > 1) {
    out.push_back('.');
    out += digits.substr(1);
  }
  char ebuf[16];
  // At least two exponent digits, as in 1e-05; larger exponents keep all of theirs, as in 1e+300.
  std::snprintf(ebuf, sizeof ebuf, "e%c%02d", exp10 < 0 ? '-' : '+', std::abs(exp10));
  out += ebuf;
  return out;
}

bool parse_json_strict(const std::string& text, Json& out) {
  // The parser would skip a byte-order mark, so it has to be refused before parsing.
  if (text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF && static_cast<unsigned char>(text[1]) == 0xBB &&
      static_cast<unsigned char>(text[2]) == 0xBF)
    return false;
  // A raw NUL is never valid JSON, but the parser would take it as the end of
  // the text and accept what stands before it.
  if (text.find('\0') != std::string::npos) return false;
  // Deeply nested values would overflow the stack of later copies and writes.
  if (json_text_depth(text) > MAX_JSON_DEPTH) return false;
  // Parsed into a local value so that `out` changes only on success.
  Json parsed = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) return false;
  out = std::move(parsed);
  return true;
}

bool json_non_empty(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return false;
    case Json::value_t::boolean: return value.get<bool>();
    case Json::value_t::number_integer: return value.get<std::int64_t>() != 0;
    case Json::value_t::number_unsigned: return value.get<std::uint64_t>() != 0;
    // NaN compares unequal to zero and so counts as non-empty.
    case Json::value_t::number_float: return value.get<double>() != 0.0;
    case Json::value_t::string: return !value.get_ref<const std::string&>().empty();
    case Json::value_t::array:
    case Json::value_t::object: return !value.empty();
    default: return false;
  }
}

// Present but empty members are passed over: with {"a": "", "b": "x"} and the names a, b the
// answer is the member b. The pointer leads into `object`, so it is good only while that value
// lives unchanged.
const Json* first_non_empty_member(const Json& object, std::initializer_list<std::string_view> names) {
  if (!object.is_object()) return nullptr;
  for (const auto name : names) {
    auto it = object.find(std::string(name));
    if (it != object.end() && json_non_empty(*it)) return &*it;
  }
  return nullptr;
}

TextValue json_text(const Json& value, std::string_view member) {
  if (!value.is_string() || !is_valid_utf8(value.get_ref<const std::string&>()))
    return Status(StatusCode::invalid_argument, std::string(member));
  return value.get<std::string>();
}

TextValue text_member_value(const Json& object, std::string_view name) {
  // Anything but an object is treated like an object without the member: empty text, no error.
  if (!object.is_object()) return std::string();
  auto it = object.find(std::string(name));
  if (it == object.end()) return std::string();
  return json_text(*it, name);
}

}  // namespace nd
