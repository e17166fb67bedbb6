// JSON text for reports, built a value at a time: strings are escaped here and nowhere
// else. An array may put each of its elements on a line of its own.
#ifndef G711_TOOLS_JSON_WRITER_H
#define G711_TOOLS_JSON_WRITER_H

#include <cstdint>
#include <string>
#include <vector>

class JsonWriter {
 public:
  void BeginArray(bool one_per_line = false);
  void EndArray();
  void BeginObject();
  void EndObject();
  // The name of the object member whose value comes next.
  void Key(const char *name);
  void String(const std::string &text);
  void Null();
  void Integer(int64_t v);
  void Unsigned(uint64_t v);
  // A fixed number of decimals, as printf's %.*f writes them.
  void Fixed(double v, int decimals);
  // A member of an object: its key and its value at once.
  void Member(const char *name, const std::string &text);
  void Member(const char *name, int64_t v);
  void Member(const char *name, uint64_t v);
  void Member(const char *name, double v, int decimals);
  const std::string &Text() const { return out_; }

 private:
  struct Level {
    bool one_per_line = false;
    bool empty = true;
  };
  void BeforeValue();
  void Quoted(const std::string &text);
  std::vector<Level> levels_;
  bool after_key_ = false;
  std::string out_;
};

#endif
