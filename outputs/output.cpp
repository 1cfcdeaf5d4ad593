#include "outputs/output.hpp"

#include "system/interrupt.hpp"

namespace tolvane {

void OutputList::begin() {
  OutputStep step;
  for (Output* output : outputs_) output->begin();
}

void OutputList::receptor(const ReceptorResult& r) {
  OutputStep step;
  for (Output* output : outputs_) output->receptor(r);
}

// Last begun, first ended: the air quality file before the districts file, as the
// run has always ended them (the first failure is the one reported).
void OutputList::end() {
  OutputStep step;
  for (auto it = outputs_.rbegin(); it != outputs_.rend(); ++it) (*it)->end();
}

}  // namespace tolvane
