// The program's pictures, icons and pointer shapes, found by their resource
// numbers (lamps 133/134, the "АВАРИЯ" banner 135/136, link state 137..139,
// motor 175, picture buttons 178, 179, 201, tray 188..190, splash 174, ...).
#pragma once

#include <QCursor>
#include <QIcon>
#include <QPixmap>
#include <QSize>

// True when number names one of the program's pictures.
bool HasResourcePicture(int number);

// The picture drawn at size; an empty size means the picture's own size.
// An unknown number gives a null pixmap (callers then draw nothing).
QPixmap ResourcePicture(int number, QSize size = {});

// The picture as an icon that scales to any size; null for an unknown number.
QIcon ResourceIcon(int number);

// A pointer shape (161 the hand over picture buttons, 170 the zoom pointer of
// the history chart, 192 the busy pointer); the arrow for an unknown number.
QCursor ResourceCursor(int number);
