#pragma once

struct Form;

namespace devcfg {

// "设置" of display-limit row Index (0..3): one write-single-register
// request to the broadcast address.
void cmdSet_Click(Form &f, int Index);

} // namespace devcfg
