#pragma once

struct Form;

// The bus-address group: change the address, and ask the instrument for it.
namespace devcfg {

void cmdChangeID_Click(Form &f);
void cmdReadAdd_Click(Form &f);

} // namespace devcfg
