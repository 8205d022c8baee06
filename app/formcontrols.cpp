/*
 * Copies the form's widget pointers into plain members, with numbered widgets gathered into
 * arrays: txtsetValue_3 becomes txtsetValue[3]. The pointers are taken once, so setupUi must have
 * created the widgets before this runs.
 */
#include "app/form.h"

#include "ui_frmmain.h"

FormControls::FormControls(Ui::frmMain &ui)
    : PictureShow(ui.PictureShow), Combo1(ui.Combo1), Combo2(ui.Combo2),
      txtStationID(ui.txtStationID), txtFunID(ui.txtFunID), txtStartID(ui.txtStartID),
      txtDataLength(ui.txtDataLength), txtValue{ui.txtValue_0, ui.txtValue_1},
      txtCommand(ui.txtCommand), txtState(ui.txtState), lblErrCounter(ui.lblErrCounter),
      lblCounter(ui.lblCounter),
      txtTimerSet(ui.txtTimerSet), txtsetValue{ui.txtsetValue_0, ui.txtsetValue_1, ui.txtsetValue_2,
                                               ui.txtsetValue_3},
      txtTAdj(ui.txtTAdj), txtHAdj(ui.txtHAdj), txtSetID{ui.txtSetID_0, ui.txtSetID_1}
{
}
