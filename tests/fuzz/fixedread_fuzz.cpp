// Every input layout the tool reads, on arbitrary record bytes: a field either
// converts or fails with a fault; nothing else may happen.
#include <cstdint>
#include <string>
#include <string_view>

#include "records/fixed.hpp"

using namespace tolvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Layout tag = parse_layout("(T11,A4)");
  static const Layout count = parse_layout("(T26,I5)");
  static const Layout year = parse_layout("(T72,I2)");
  static const Layout record = parse_layout("(3(1X,F13.5),T74,I4)");
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  FieldFault fault;
  std::string tag_value(4, ' ');
  std::int32_t i = 0;
  float x = 0, y = 0, c = 0;
  read_fields(text, tag, {{TextDest{&tag_value, 4}}}, fault);
  const Dest one[] = {&i};
  read_fields(text, count, one, fault);
  read_fields(text, year, one, fault);
  const Dest four[] = {&x, &y, &c, &i};
  read_fields(text, record, four, fault);
  return 0;
}
