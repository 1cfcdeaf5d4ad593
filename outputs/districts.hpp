// The districts file: one 66-character line per receptor,
//   (1X,A25,2(1X,F10.5),1X,I4,"0101",1X,I4,"1231")
// name, latitude, longitude, and the first and last date of the year.
#pragma once

#include <cstdint>
#include <string_view>

#include "outputs/output.hpp"
#include "records/channel.hpp"

namespace tolvane {

inline constexpr int kDistrictsChannel = 13;

void distline(OutputChannel& districts, std::string_view name, float latitude, float longitude,
              std::int32_t year);
// Starts this run's contents (an existing file is emptied).
void dist_begin(OutputChannel& districts);
// Cuts the file after the last line of this run.
void distend(OutputChannel& districts);
void distclose(OutputChannel& districts);

// The districts file as an output of the run: a line per receptor, in the file
// before the receptor's air quality block begins.
class DistrictsOutput final : public Output {
 public:
  DistrictsOutput(OutputChannel& districts, std::int32_t year)
      : districts_(districts), year_(year) {}
  void begin() override;
  void receptor(const ReceptorResult& r) override;
  void end() override;

 private:
  OutputChannel& districts_;
  std::int32_t year_;
};

}  // namespace tolvane
