#pragma once

#include <QIcon>
#include <QPixmap>

// The three lamps of the link indicator, in the order the form stacks them.
enum class Lamp
{
    NotConnected,
    Yellow,
    Connected
};

// A 16 x 16 picture of the lamp: a filled disc with an outline and a highlight.
QPixmap lampPicture(Lamp lamp);

// The window's icon: a thermometer and a droplet at 48, 32, 24 and 16 pixels
// square and one 240 x 229 image.
QIcon windowIcon();
