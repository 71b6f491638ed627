#include "Resources.h"

#include <QFile>
#include <QPainter>
#include <QSvgRenderer>

#include <mutex>

// Resource registration must happen outside any namespace; a static library's
// own initialiser may be dropped by the linker, so it is pulled in here.
static void initPictures()
{
    static std::once_flag once;
    std::call_once(once, [] { Q_INIT_RESOURCE(pictures); });
}

namespace {

QString pathOf(int number)
{
    return QStringLiteral(":/pictures/%1.svg").arg(number);
}

} // namespace

bool HasResourcePicture(int number)
{
    initPictures();
    return number > 0 && QFile::exists(pathOf(number));
}

QPixmap ResourcePicture(int number, QSize size)
{
    if (!HasResourcePicture(number))
        return {};
    QSvgRenderer renderer(pathOf(number));
    if (!renderer.isValid())
        return {};
    if (size.isEmpty())
        size = renderer.defaultSize();
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    renderer.render(&painter);
    painter.end();
    return QPixmap::fromImage(image);
}

QIcon ResourceIcon(int number)
{
    if (!HasResourcePicture(number))
        return {};
    return QIcon(pathOf(number));
}

QCursor ResourceCursor(int number)
{
    switch (number) {
    case 161: return QCursor(ResourcePicture(161, {32, 32}), 11, 3);  // finger tip
    case 170: return QCursor(ResourcePicture(170, {32, 32}), 13, 13); // lens centre
    case 192: return QCursor(ResourcePicture(192, {90, 20}), 11, 10);
    default: return QCursor(Qt::ArrowCursor);
    }
}
