#include "json_writer.h"

#include <cstdio>

void JsonWriter::Quoted(const std::string &text) {
  out_ += '"';
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out_ += '\\';
      out_ += c;
    } else if (u < 0x20) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", u);
      out_ += esc;
    } else {
      out_ += c;
    }
  }
  out_ += '"';
}

// The separator before an array element; an object member's value follows its key.
void JsonWriter::BeforeValue() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (levels_.empty()) return;
  Level &level = levels_.back();
  if (!level.empty) out_ += level.one_per_line ? ",\n " : ", ";
  else if (level.one_per_line) out_ += "\n ";
  level.empty = false;
}

void JsonWriter::BeginArray(bool one_per_line) {
  BeforeValue();
  out_ += '[';
  levels_.push_back({one_per_line, true});
}

void JsonWriter::EndArray() {
  if (levels_.back().one_per_line && !levels_.back().empty) out_ += '\n';
  levels_.pop_back();
  out_ += ']';
}

void JsonWriter::BeginObject() {
  BeforeValue();
  out_ += '{';
  levels_.push_back({false, true});
}

void JsonWriter::EndObject() {
  levels_.pop_back();
  out_ += '}';
}

void JsonWriter::Key(const char *name) {
  Level &level = levels_.back();
  if (!level.empty) out_ += ", ";
  level.empty = false;
  Quoted(name);
  out_ += ": ";
  after_key_ = true;
}

void JsonWriter::String(const std::string &text) {
  BeforeValue();
  Quoted(text);
}

void JsonWriter::Null() {
  BeforeValue();
  out_ += "null";
}

void JsonWriter::Integer(int64_t v) {
  BeforeValue();
  out_ += std::to_string(v);
}

void JsonWriter::Unsigned(uint64_t v) {
  BeforeValue();
  out_ += std::to_string(v);
}

void JsonWriter::Fixed(double v, int decimals) {
  BeforeValue();
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, v);
  out_ += text;
}

void JsonWriter::Member(const char *name, const std::string &text) {
  Key(name);
  String(text);
}

void JsonWriter::Member(const char *name, int64_t v) {
  Key(name);
  Integer(v);
}

void JsonWriter::Member(const char *name, uint64_t v) {
  Key(name);
  Unsigned(v);
}

void JsonWriter::Member(const char *name, double v, int decimals) {
  Key(name);
  Fixed(v, decimals);
}
