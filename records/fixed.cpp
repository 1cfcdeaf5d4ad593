#include "records/fixed.hpp"

#include <stdexcept>

namespace tolvane {

Layout parse_layout(std::string_view) { throw std::logic_error("not built yet"); }
std::size_t layout_reach(const Layout&) { throw std::logic_error("not built yet"); }
std::string format_record(const Layout&, std::span<const Value>) { throw std::logic_error("not built yet"); }
void fixedwrite(OutputChannel&, const Layout&, std::span<const Value>) { throw std::logic_error("not built yet"); }
void fixedwrite(OutputChannel& c, const Layout& l, std::initializer_list<Value> v) { fixedwrite(c, l, std::span<const Value>(v.begin(), v.size())); }
void read_fields(std::string_view, const Layout&, std::span<const Dest>, const RecordError&) { throw std::logic_error("not built yet"); }
void fixedread(InputChannel&, const Layout&, std::span<const Dest>) { throw std::logic_error("not built yet"); }
void fixedread(InputChannel& c, const Layout& l, std::initializer_list<Dest> d) { fixedread(c, l, std::span<const Dest>(d.begin(), d.size())); }

}  // namespace tolvane
