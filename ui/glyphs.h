#pragma once

#include <QIcon>
#include <QImage>

namespace quembry {

enum class Glyph { Import, Search, Stop, Save, Progress, Create, Merge, About, Exit, Clean, Settings };

// A tool button's two-state glyph: drawn in colour, and in grey for the disabled state.
QIcon toolGlyph(Glyph glyph);
// The program icon of the windows and the tray.
QIcon programIcon();
// Its picture at size x size pixels; the installed icon files are drawn from it too.
QImage programIconImage(int size);

} // namespace quembry
