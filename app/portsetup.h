#pragma once

#include <QtGlobal>

struct Form;

// Startup, port selection and the save of the port settings.
namespace portsetup {

// Load event of the window: runs before it is first shown.
void Form_Load(Form &f);
// An entry of the port list was selected, by the operator or from code.
void Combo1_Click(Form &f);
// "保存设置".
void cmdCom_Click(Form &f);

void OpenOnComm(Form &f);
void CloseOnComm(Form &f);
// Kept for callers of the old interface: ignores its arguments.
qint16 ReadModule(int D1, int d2, int d3, int d4);

} // namespace portsetup
