#pragma once

struct Form;

namespace measure {

// "单次": validates the Modbus fields and sends one read request. Each
// polling tick that passes its gate calls it too.
void comDoOnce_Click(Form &f);

} // namespace measure
