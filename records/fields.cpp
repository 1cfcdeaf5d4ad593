#include "records/fields.hpp"

#include <stdexcept>

namespace tolvane {

void put_integer(char*, int, std::int32_t) { throw std::logic_error("not built yet"); }
void put_fixed(char*, int, int, float) { throw std::logic_error("not built yet"); }
void put_scientific(char*, int, int, float) { throw std::logic_error("not built yet"); }
void put_text(char*, int, std::string_view) { throw std::logic_error("not built yet"); }
FieldStatus get_integer(std::string_view, std::int32_t&) { throw std::logic_error("not built yet"); }
FieldStatus get_real(std::string_view, int, float&) { throw std::logic_error("not built yet"); }
void get_text(std::string_view, int, std::size_t, std::string&) { throw std::logic_error("not built yet"); }

}  // namespace tolvane
