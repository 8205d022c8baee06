#pragma once

struct Form;

namespace measure {

// The serial component's event: counts it, shows a received burst and, for
// a measurement read, decodes it into the value boxes.
void MSComm1_OnComm(Form &f);

} // namespace measure
