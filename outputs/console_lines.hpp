// Standard output's line per receptor: its number, latitude and longitude in free
// format ("1  LAT=  36.1447105  LONG=  -81.0000000"), after "INVALID GRID ZONE" when
// the zone is no UTM zone.
#pragma once

#include "outputs/output.hpp"
#include "records/channel.hpp"

namespace tolvane {

class ConsoleLines final : public Output {
 public:
  explicit ConsoleLines(Console& console) : console_(console) {}
  // Hands over what the console showed before the receptors.
  void begin() override;
  void receptor(const ReceptorResult& r) override;
  void end() override {}

 private:
  Console& console_;
};

}  // namespace tolvane
