#pragma once

#include <QString>

#include <functional>
#include <utility>

class SerialDevice;

// How a dialog that talks on the line gets a port from the window. The
// window holds its port open while it polls; a dialog needs the port to
// itself, so for the time of one scan or address change it asks the window
// to let go and afterwards to take the port back:
//
//   release()      before the dialog opens its device: the window stops
//                  polling and closes its port (whichever port the dialog uses)
//   makeDevice()   a new, closed device, taken over by the dialog
//                  (a QSerialDevice in the program, a fake in tests)
//   deviceFor(n)   the device path of COMn, as the window resolves it
//   reacquire()    after the dialog has closed its device: the window opens
//                  its port again as it had it
//
// release() and reacquire() come in pairs, also when the dialog's port does
// not open, when the user cancels and when the dialog is closed or deleted.
struct PortLease
{
    std::function<void()> release;
    std::function<SerialDevice *()> makeDevice;
    std::function<QString(int port)> deviceFor;
    std::function<void()> reacquire;
};

// A dialog's side of a PortLease: take() has the window let go of its port
// and makes the dialog's device; giveBack() has the window take it back, once
// for each take(), whether or not a device came of it.
class PortLeaseHold
{
public:
    explicit PortLeaseHold(PortLease lease) : m_lease(std::move(lease)) {}

    QString deviceFor(int port) const;
    // Null when no device could be made; giveBack() is due all the same.
    SerialDevice *take();
    void giveBack();

private:
    PortLease m_lease;
    bool m_released = false;
};
