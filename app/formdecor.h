#pragma once

class QWidget;
namespace Ui {
class frmMain;
}

// What the stored form cannot hold: lamp pictures, icon, window frame and
// size, font fallbacks, the lists' starting texts and the lamp in front;
// and how it paints: the repaint pacer. Call right after setupUi.
void decorateForm(QWidget *window, Ui::frmMain &ui);
