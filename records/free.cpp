#include "records/free.hpp"

#include <stdexcept>

namespace tolvane {

std::string freeline(std::span<const Value>) { throw std::logic_error("not built yet"); }
std::string freefloat(float) { throw std::logic_error("not built yet"); }
void freewrite(OutputChannel&, std::span<const Value>) { throw std::logic_error("not built yet"); }
void freewrite(OutputChannel& c, std::initializer_list<Value> v) { freewrite(c, std::span<const Value>(v.begin(), v.size())); }
void freewrite(Console&, std::span<const Value>) { throw std::logic_error("not built yet"); }
void freewrite(Console& c, std::initializer_list<Value> v) { freewrite(c, std::span<const Value>(v.begin(), v.size())); }
void freeread(InputChannel&, std::span<const Dest>) { throw std::logic_error("not built yet"); }
void freeread(InputChannel& c, std::initializer_list<Dest> d) { freeread(c, std::span<const Dest>(d.begin(), d.size())); }
int freeread_status(InputChannel&, std::span<const Dest>) { throw std::logic_error("not built yet"); }
void freeskip(InputChannel&) { throw std::logic_error("not built yet"); }

}  // namespace tolvane
