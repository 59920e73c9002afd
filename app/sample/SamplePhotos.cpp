/*
 * Paints a dish seen from above on a table, at kPhotoWidth × kPhotoHeight, using only code and one
 * seeded QRandomGenerator. PaintSamplePhoto seeds the generator, paints a cloth or wooden
 * background, looks the style name up in the static Styles() map, and calls the matching style
 * function. It then lays a light-and-vignette overlay across the whole picture. Every helper takes
 * the same generator by reference, so the number and order of random draws decide the result. With
 * equal seed, style and colours, the picture comes out the same. An unknown style gets only the
 * background and the light.
 */
#include "app/sample/SamplePhotos.h"

#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QRandomGenerator>
#include <QStringList>
#include <cmath>
#include <functional>
#include <map>

namespace smulo::app::sample {
namespace {

using TStyle = std::function<void(QPainter &, const QColor &, const QColor &, QRandomGenerator &)>;

// The centre sits 6 px below the middle: (250, 206) for a 500 × 400 photo. Every style places its
// dish relative to this point.
const QPointF kCentre(kPhotoWidth / 2.0, kPhotoHeight / 2.0 + 6);

double Between(QRandomGenerator &random, double low, double high)
{
    return low + random.generateDouble() * (high - low);
}

// Shifts each RGB channel by an independent random amount in [-spread, +spread]. The result is
// always opaque, because the three-argument QColor drops the alpha of `colour`. Callers that want
// transparency set the alpha afterwards.
QColor Varied(const QColor &colour, QRandomGenerator &random, int spread = 18)
{
    // bounded(2 * spread + 1) yields 0..2·spread, and subtracting spread centres the range. With
    // spread 18 and a red of 250, a draw of 30 gives 262, which is clamped to 255.
    auto shift = [&](int v) { return std::clamp(v + int(random.bounded(2 * spread + 1)) - spread, 0, 255); };
    return QColor(shift(colour.red()), shift(colour.green()), shift(colour.blue()));
}

// ---- the table and the things on it --------------------------------------

void PaintWoodenTable(QPainter &p, QRandomGenerator &random)
{
    // The doubles from Between are truncated to int by QColor. This keeps a warm brown whose
    // channels differ between seeds.
    const QColor base(Between(random, 150, 175), Between(random, 100, 118), Between(random, 62, 75));
    const int plank = 80;
    // Planks start at y = -40 so that seams fall at 40, 120, … 440 instead of on the top edge. Six
    // 80 px planks cover -40..440, which is past the 400 px height, so no background pixel is left
    // unpainted.
    for (int y = -plank / 2; y < kPhotoHeight; y += plank) {
        QColor colour = Varied(base, random, 10);
        QLinearGradient grain(0, y, 0, y + plank);
        grain.setColorAt(0, colour.lighter(108));
        grain.setColorAt(1, colour.darker(108));
        p.fillRect(QRectF(0, y, kPhotoWidth, plank), grain);
        p.setPen(QPen(colour.darker(125), 1));
        // Six grain streaks per plank each run edge to edge. Their two control points wobble ±6 px
        // around a random height kept 6 px inside the plank.
        for (int line = 0; line < 6; ++line) {
            const double ly = y + Between(random, 6, plank - 6);
            QPainterPath streak;
            streak.moveTo(0, ly);
            streak.cubicTo(kPhotoWidth * 0.3, ly + Between(random, -6, 6), kPhotoWidth * 0.7,
                           ly + Between(random, -6, 6), kPhotoWidth, ly);
            p.drawPath(streak);
        }
        p.setPen(QPen(colour.darker(160), 2));
        // The darker 2 px line at the bottom of each plank marks the seam with the next one.
        p.drawLine(QPointF(0, y + plank), QPointF(kPhotoWidth, y + plank));
    }
}

// Draws a gingham pattern: translucent 40 px bands every 80 px, first vertical and then
// horizontal. Where the bands cross, the alpha-70 colour is laid twice and looks darker.
void PaintCheckedCloth(QPainter &p, QRandomGenerator &random)
{
    // One draw picks between the blue and the red check.
    const QColor check = random.bounded(2) ? QColor(70, 110, 170) : QColor(190, 60, 55);
    p.fillRect(QRect(0, 0, kPhotoWidth, kPhotoHeight), QColor(246, 243, 236));
    QColor band = check;
    band.setAlpha(70);
    const int size = 40;
    for (int x = 0; x < kPhotoWidth; x += 2 * size)
        p.fillRect(QRect(x, 0, size, kPhotoHeight), band);
    for (int y = 0; y < kPhotoHeight; y += 2 * size)
        p.fillRect(QRect(0, y, kPhotoWidth, size), band);
}

// Draws a soft shadow offset by (8, 12) down and right. It is dark (alpha 90) up to 75 % of the
// gradient radius and fades to transparent at the edge. It leaves the pen at NoPen and the brush
// at the gradient, so every caller sets its own pen and brush afterwards.
void PaintShadow(QPainter &p, const QPointF &centre, double rx, double ry)
{
    QRadialGradient shadow(centre + QPointF(8, 12), rx * 1.1);
    shadow.setColorAt(0.75, QColor(0, 0, 0, 90));
    shadow.setColorAt(1, QColor(0, 0, 0, 0));
    p.setPen(Qt::NoPen);
    p.setBrush(shadow);
    p.drawEllipse(centre + QPointF(8, 12), rx * 1.08, ry * 1.08);
}

// Draws a plate as a shaded outer rim with a flat inner well at 72 % of the radii. With the
// defaults, that well is 133.2 × 118.8.
void PaintPlate(QPainter &p, double rx = 185, double ry = 165)
{
    PaintShadow(p, kCentre, rx, ry);
    // The highlight centre is pushed up and left by 30 % of the radii, so the plate reads as lit
    // from the top-left, matching PaintLight.
    QRadialGradient rim(kCentre - QPointF(rx * 0.3, ry * 0.3), rx * 1.4);
    rim.setColorAt(0, QColor(255, 255, 255));
    rim.setColorAt(1, QColor(214, 214, 220));
    p.setPen(QPen(QColor(190, 190, 198), 1.5));
    p.setBrush(rim);
    p.drawEllipse(kCentre, rx, ry);
    p.setPen(QPen(QColor(225, 225, 232), 2));
    p.setBrush(QColor(250, 250, 252));
    p.drawEllipse(kCentre, rx * 0.72, ry * 0.72);
}

void PaintBoard(QPainter &p, const QRectF &board)
{
    // The shadow uses the board's half-width and half-height as radii, so it follows the board's
    // extent.
    PaintShadow(p, board.center(), board.width() / 2, board.height() / 2);
    QLinearGradient wood(board.topLeft(), board.bottomRight());
    wood.setColorAt(0, QColor(214, 170, 112));
    wood.setColorAt(1, QColor(176, 128, 74));
    p.setPen(QPen(QColor(140, 96, 52), 2));
    p.setBrush(wood);
    p.drawRoundedRect(board, 26, 26);
}

// A round shape with a lumpy edge (a scoop of food).
QPainterPath Blob(const QPointF &centre, double radius, QRandomGenerator &random, double lumps = 0.12)
{
    // Fourteen edge points sit at even angles. Each radius is scaled by a random 1 ± lumps; with
    // radius 72 and lumps 0.12 that is 63.36..80.64. y is squashed by 0.85 to suggest perspective.
    // This uses 14 random draws per blob.
    QPainterPath path;
    const int points = 14;
    QList<QPointF> edge;
    for (int i = 0; i < points; ++i) {
        const double angle = 2 * M_PI * i / points;
        const double r = radius * (1 + Between(random, -lumps, lumps));
        edge << centre + QPointF(std::cos(angle) * r, std::sin(angle) * r * 0.85);
    }
    // The path starts midway between the last and the first edge point. Each quadTo uses an edge
    // point as its control and ends at the next midpoint, giving a smooth curve that returns to
    // its start point.
    path.moveTo((edge[points - 1] + edge[0]) / 2);
    for (int i = 0; i < points; ++i)
        path.quadTo(edge[i], (edge[i] + edge[(i + 1) % points]) / 2);
    return path;
}

void PaintFood(QPainter &p, const QPainterPath &shape, const QColor &colour)
{
    const QRectF box = shape.boundingRect();
    // The highlight centre sits 20 % left and 25 % up from the shape's bounding-box centre. Its
    // radius is 70 % of the box width, so the far edge shades toward colour.darker(115).
    QRadialGradient light(box.center() - QPointF(box.width() * 0.2, box.height() * 0.25), box.width() * 0.7);
    light.setColorAt(0, colour.lighter(135));
    light.setColorAt(1, colour.darker(115));
    p.setPen(QPen(colour.darker(140), 1));
    p.setBrush(light);
    p.drawPath(shape);
}

// Draws a lens-shaped leaf from the origin out to `length` with a lighter midrib. The translation
// and rotation are applied inside save/restore, which also puts the pen and brush back.
void PaintLeaf(QPainter &p, const QPointF &at, double length, double angle, const QColor &colour)
{
    p.save();
    p.translate(at);
    p.rotate(angle);
    QPainterPath leaf;
    leaf.moveTo(0, 0);
    leaf.quadTo(length * 0.5, -length * 0.35, length, 0);
    leaf.quadTo(length * 0.5, length * 0.35, 0, 0);
    p.setPen(QPen(colour.darker(140), 1));
    p.setBrush(colour);
    p.drawPath(leaf);
    p.setPen(QPen(colour.lighter(140), 1));
    p.drawLine(QPointF(1, 0), QPointF(length - 2, 0));
    p.restore();
}

void PaintHerbs(QPainter &p, const QPointF &centre, double radius, int count, QRandomGenerator &random,
                const QColor &green = QColor(76, 140, 54))
{
    for (int i = 0; i < count; ++i) {
        // The angle and distance are drawn independently. Because the distance is uniform along
        // the radius, leaves crowd toward the centre. Each leaf consumes seven random draws:
        // angle, distance, length, rotation and three for Varied.
        const double angle = Between(random, 0, 2 * M_PI);
        const double distance = Between(random, 0, radius);
        PaintLeaf(p, centre + QPointF(std::cos(angle) * distance, std::sin(angle) * distance * 0.85),
                  Between(random, 7, 14), Between(random, 0, 360), Varied(green, random, 15));
    }
}

void PaintSpoon(QPainter &p, const QPointF &at)
{
    p.save();
    p.translate(at);
    // A rotation of -20° tilts the spoon. The 16 × 24 bowl is centred at `at`, and the handle runs
    // 110 px downward from it in the rotated frame.
    p.rotate(-20);
    QLinearGradient steel(0, -10, 0, 10);
    steel.setColorAt(0, QColor(235, 236, 240));
    steel.setColorAt(1, QColor(150, 152, 160));
    p.setPen(QPen(QColor(120, 122, 130), 1));
    p.setBrush(steel);
    p.drawEllipse(QPointF(0, 0), 16, 24);
    p.drawRoundedRect(QRectF(-4, 20, 8, 110), 4, 4);
    p.restore();
}

// ---- the styles --------------------------------------------------------------

void Soup(QPainter &p, const QColor &main, const QColor &accent, QRandomGenerator &random)
{
    // Bowl rim 160 × 140, soup surface 128 × 110, and 24 accent dots within 95 px, squashed by 0.8
    // in y so they stay inside the soup. The spoon lands at (445, 166), to the right of the bowl.
    PaintShadow(p, kCentre, 160, 140);
    QRadialGradient bowl(kCentre - QPointF(50, 50), 260);
    bowl.setColorAt(0, QColor(255, 255, 255));
    bowl.setColorAt(1, QColor(205, 200, 192));
    p.setPen(QPen(QColor(170, 165, 158), 2));
    p.setBrush(bowl);
    p.drawEllipse(kCentre, 160, 140);
    QRadialGradient soup(kCentre - QPointF(30, 30), 170);
    soup.setColorAt(0, main.lighter(125));
    soup.setColorAt(1, main.darker(120));
    p.setPen(QPen(main.darker(150), 2));
    p.setBrush(soup);
    p.drawEllipse(kCentre, 128, 110);
    for (int i = 0; i < 24; ++i) {
        const double angle = Between(random, 0, 2 * M_PI);
        const double distance = Between(random, 0, 95);
        const QPointF at = kCentre + QPointF(std::cos(angle) * distance, std::sin(angle) * distance * 0.8);
        p.setPen(Qt::NoPen);
        p.setBrush(Varied(accent, random, 20));
        p.drawEllipse(at, Between(random, 3, 8), Between(random, 3, 7));
    }
    PaintHerbs(p, kCentre, 70, 10, random);
    PaintSpoon(p, kCentre + QPointF(195, -40));
}

void Plate(QPainter &p, const QColor &main, const QColor &accent, QRandomGenerator &random)
{
    // The main blob sits left of centre, and the six accent pieces are scattered 30..95 px to the
    // right. The herbs go below, at (+-20, +70).
    PaintPlate(p);
    PaintFood(p, Blob(kCentre + QPointF(-45, -10), 72, random), main);
    for (int i = 0; i < 6; ++i) {
        const QPointF at = kCentre + QPointF(Between(random, 30, 95), Between(random, -60, 50));
        p.save();
        p.translate(at);
        p.rotate(Between(random, 0, 90));
        // The immediately invoked lambda builds a 36 × 22 rounded piece centred on the origin.
        // Because the painter is translated and rotated just above, the piece lands at `at` with a
        // random 0..90° turn.
        PaintFood(p, [&] {
            QPainterPath piece;
            piece.addRoundedRect(QRectF(-18, -11, 36, 22), 8, 8);
            return piece;
        }(), Varied(accent, random, 14));
        p.restore();
    }
    PaintHerbs(p, kCentre + QPointF(-20, 70), 40, 9, random);
}

void OvenDish(QPainter &p, const QColor &main, const QColor &accent, QRandomGenerator &random)
{
    // The dish is 400 × 280, centred on kCentre. The filling is inset by 24 px on each side, and
    // the spots keep a further 10 px away from its edge.
    const QRectF dish(kCentre.x() - 200, kCentre.y() - 140, 400, 280);
    PaintShadow(p, dish.center(), 200, 140);
    p.setPen(QPen(QColor(120, 40, 30), 3));
    p.setBrush(QColor(170, 66, 46));
    p.drawRoundedRect(dish, 30, 30);
    const QRectF filling = dish.adjusted(24, 24, -24, -24);
    QLinearGradient top(filling.topLeft(), filling.bottomRight());
    top.setColorAt(0, main.lighter(130));
    top.setColorAt(1, main.darker(110));
    p.setPen(Qt::NoPen);
    p.setBrush(top);
    p.drawRoundedRect(filling, 18, 18);
    for (int i = 0; i < 40; ++i) {
        const QPointF at(Between(random, filling.left() + 10, filling.right() - 10),
                         Between(random, filling.top() + 10, filling.bottom() - 10));
        QColor spot = Varied(accent, random, 25);
        // Alpha is set after Varied, because Varied always returns an opaque colour.
        spot.setAlpha(170);
        p.setBrush(spot);
        p.drawEllipse(at, Between(random, 4, 14), Between(random, 3, 10));
    }
    PaintHerbs(p, filling.center(), 90, 8, random);
}

void Stack(QPainter &p, const QColor &main, const QColor &accent, QRandomGenerator &random)
{
    PaintPlate(p);
    // Five nearly round blobs (lumps 0.04) rise 9 px each, at y offsets 30, 21, 12, 3 and -6.
    // Later layers are painted over earlier ones, so the last one is the top of the stack.
    for (int layer = 0; layer < 5; ++layer) {
        const QPointF at = kCentre + QPointF(Between(random, -8, 8), 30 - layer * 9);
        PaintFood(p, Blob(at, 115, random, 0.04), Varied(main, random, 12));
    }
    // The offset (0, -6) equals the centre of the fifth layer, so the syrup and the pat drawn
    // after it sit on the top layer.
    const QPointF top = kCentre + QPointF(0, -6);
    QColor syrup = accent;
    syrup.setAlpha(200);
    p.setPen(Qt::NoPen);
    p.setBrush(syrup);
    p.drawPath(Blob(top, 60, random, 0.25));
    p.setBrush(QColor(255, 244, 190));
    p.drawRoundedRect(QRectF(top.x() - 16, top.y() - 14, 32, 24), 5, 5);
}

void Bites(QPainter &p, const QColor &main, const QColor &accent, QRandomGenerator &random)
{
    PaintBoard(p, QRectF(kCentre.x() - 210, kCentre.y() - 140, 420, 280));
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 4; ++column) {
            // A 4 × 3 grid: columns at -135, -45, 45, 135 and rows at -80, 0, 80 around kCentre.
            // Each cell is jittered by up to ±10 px in x and ±8 px in y.
            const QPointF at = kCentre + QPointF(-135 + column * 90 + Between(random, -10, 10),
                                                 -80 + row * 80 + Between(random, -8, 8));
            PaintFood(p, Blob(at, 30, random, 0.06), Varied(main, random, 12));
            p.setPen(Qt::NoPen);
            for (int dot = 0; dot < 8; ++dot) {
                QColor dust = accent;
                dust.setAlpha(200);
                p.setBrush(dust);
                p.drawEllipse(at + QPointF(Between(random, -18, 18), Between(random, -16, 12)), 2.5, 2.5);
            }
        }
}

void Tart(QPainter &p, const QColor &main, const QColor &accent, QRandomGenerator &random)
{
    PaintPlate(p);
    // A round tart with one slice taken out.
    const double radius = 125;
    QPainterPath tart;
    tart.moveTo(kCentre);
    // arcTo follows Qt's angle convention: degrees counter-clockwise from three o'clock. Starting
    // at 20° and spanning 310° leaves a 50° gap. moveTo(kCentre) and closeSubpath turn the arc
    // into a pie with that wedge missing.
    tart.arcTo(QRectF(kCentre.x() - radius, kCentre.y() - radius * 0.88, 2 * radius, 2 * radius * 0.88), 20, 310);
    tart.closeSubpath();
    // A 10 px accent stroke is drawn first. PaintFood then fills the same path and covers the
    // inner half of the stroke, so only an outer band about 5 px wide stays visible as the crust.
    p.setPen(QPen(accent.darker(130), 10));
    p.setBrush(Qt::NoBrush);
    p.drawPath(tart);
    PaintFood(p, tart, main);
    p.save();
    // The clip keeps the lattice inside the tart and out of the missing wedge. restore() removes
    // the clip again before the crumbs are drawn.
    p.setClipPath(tart);
    p.setPen(QPen(accent, 6, Qt::SolidLine, Qt::RoundCap));
    // Eleven offsets, from -160 to 160 in steps of 32, each give two crossing diagonals 240 px
    // tall. Together they cover the whole tart.
    for (int i = -5; i <= 5; ++i) {
        const double offset = i * 32;
        p.drawLine(kCentre + QPointF(offset - 80, -120), kCentre + QPointF(offset + 80, 120));
        p.drawLine(kCentre + QPointF(offset + 80, -120), kCentre + QPointF(offset - 80, 120));
    }
    p.restore();
    for (int i = 0; i < 10; ++i) {
        p.setPen(Qt::NoPen);
        p.setBrush(Varied(main.darker(120), random, 15));
        p.drawEllipse(kCentre + QPointF(Between(random, -80, 40), Between(random, -60, 60)), 5, 4);
    }
}

void Pasta(QPainter &p, const QColor &main, const QColor &accent, QRandomGenerator &random)
{
    PaintPlate(p);
    p.save();
    QPainterPath well;
    // The clip ellipse is 80 % of PaintPlate's default radii (148 × 132). That is a little wider
    // than the 72 % inner well, so strands may spill onto the rim but never past the plate.
    well.addEllipse(kCentre, 185 * 0.8, 165 * 0.8);
    p.setClipPath(well);
    // Seventy strands each start within ±90 × ±70 of the centre and make three random quadratic
    // bends.
    for (int strand = 0; strand < 70; ++strand) {
        QPainterPath path;
        QPointF at = kCentre + QPointF(Between(random, -90, 90), Between(random, -70, 70));
        path.moveTo(at);
        for (int bend = 0; bend < 3; ++bend) {
            const QPointF next = at + QPointF(Between(random, -60, 60), Between(random, -50, 50));
            path.quadTo(at + QPointF(Between(random, -40, 40), Between(random, -40, 40)), next);
            at = next;
        }
        p.setPen(QPen(Varied(main, random, 12), 5, Qt::SolidLine, Qt::RoundCap));
        p.setBrush(Qt::NoBrush);
        p.drawPath(path);
    }
    p.restore();
    PaintFood(p, Blob(kCentre + QPointF(0, -8), 58, random, 0.2), accent);
    PaintHerbs(p, kCentre + QPointF(0, -10), 35, 5, random);
}

void Pizza(QPainter &p, const QColor &main, const QColor &accent, QRandomGenerator &random)
{
    PaintBoard(p, QRectF(kCentre.x() - 200, kCentre.y() - 175, 400, 350));
    QRadialGradient crust(kCentre, 165);
    // The gradient is solid pale up to 85 % of the 165 px radius (about 140 px). It then darkens
    // toward the edge, which is the outer crust left visible around the 140 px sauce blob.
    crust.setColorAt(0.85, QColor(228, 180, 104));
    crust.setColorAt(1, QColor(170, 110, 50));
    p.setPen(Qt::NoPen);
    p.setBrush(crust);
    p.drawEllipse(kCentre, 165, 150);
    PaintFood(p, Blob(kCentre, 140, random, 0.03), main);
    for (int i = 0; i < 9; ++i)
        PaintFood(p, Blob(kCentre + QPointF(Between(random, -95, 95), Between(random, -80, 80)), 20, random, 0.3),
                  accent);
    PaintHerbs(p, kCentre, 90, 7, random, QColor(50, 130, 50));
}

void Salad(QPainter &p, const QColor &main, const QColor &accent, QRandomGenerator &random)
{
    PaintPlate(p, 190, 168);
    for (int i = 0; i < 45; ++i) {
        const double angle = Between(random, 0, 2 * M_PI);
        const double distance = Between(random, 0, 115);
        PaintLeaf(p, kCentre + QPointF(std::cos(angle) * distance, std::sin(angle) * distance * 0.85),
                  Between(random, 28, 48), Between(random, 0, 360), Varied(main, random, 25));
    }
    for (int i = 0; i < 10; ++i) {
        const QPointF at = kCentre + QPointF(Between(random, -100, 100), Between(random, -80, 80));
        PaintFood(p, Blob(at, Between(random, 12, 20), random, 0.05), Varied(accent, random, 12));
    }
    for (int i = 0; i < 6; ++i) {
        p.setPen(QPen(QColor(220, 220, 210), 1));
        p.setBrush(QColor(250, 250, 244));
        p.drawRect(QRectF(kCentre + QPointF(Between(random, -90, 80), Between(random, -70, 60)), QSizeF(16, 14)));
    }
}

void Paella(QPainter &p, const QColor &main, const QColor &accent, QRandomGenerator &random)
{
    PaintShadow(p, kCentre, 190, 165);
    p.setPen(QPen(QColor(40, 40, 44), 4));
    p.setBrush(QColor(70, 70, 76));
    // The 480 px bar is drawn before the 190 × 165 pan. The pan covers its middle, so only the two
    // ends show, as handles.
    p.drawRoundedRect(QRectF(kCentre.x() - 240, kCentre.y() - 12, 480, 24), 10, 10);
    p.drawEllipse(kCentre, 190, 165);
    PaintFood(p, Blob(kCentre, 172, random, 0.01), main);
    p.setPen(Qt::NoPen);
    // Four hundred small grains are drawn in lighter varieties of the main colour, laid over the
    // main fill.
    for (int i = 0; i < 400; ++i) {
        p.setBrush(Varied(main.lighter(115), random, 20));
        p.drawEllipse(kCentre + QPointF(Between(random, -150, 150), Between(random, -125, 125)), 3, 1.6);
    }
    for (int i = 0; i < 7; ++i) {
        const QPointF at = kCentre + QPointF(Between(random, -120, 110), Between(random, -100, 90));
        p.setPen(QPen(accent.darker(120), 9, Qt::SolidLine, Qt::RoundCap));
        p.setBrush(Qt::NoBrush);
        // drawArc takes angles in sixteenths of a degree, so this arc starts at 30° and spans 260°
        // of a 36 × 30 box.
        p.drawArc(QRectF(at, QSizeF(36, 30)), 30 * 16, 260 * 16);
    }
    for (int i = 0; i < 6; ++i) {
        p.setPen(QPen(QColor(20, 20, 30), 1));
        p.setBrush(QColor(30, 34, 60));
        p.drawEllipse(kCentre + QPointF(Between(random, -120, 120), Between(random, -100, 100)), 16, 9);
    }
    p.setPen(Qt::NoPen);
    for (int i = 0; i < 25; ++i) {
        p.setBrush(QColor(90, 160, 60));
        p.drawEllipse(kCentre + QPointF(Between(random, -130, 130), Between(random, -110, 110)), 5, 5);
    }
    p.setBrush(QColor(250, 230, 90));
    // Also in sixteenths of a degree: a wedge from 200° spanning 120°, cut from a 70 px circle
    // placed toward the top-right.
    p.drawPie(QRectF(kCentre.x() + 60, kCentre.y() - 150, 70, 70), 200 * 16, 120 * 16);
}

void Fish(QPainter &p, const QColor &main, const QColor &accent, QRandomGenerator &random)
{
    PaintPlate(p);
    p.save();
    // The fillet and its flake arcs are drawn in a frame moved to (-10, -20) and turned by -12°.
    // restore() returns to plate coordinates for the sides.
    p.translate(kCentre + QPointF(-10, -20));
    p.rotate(-12);
    QPainterPath fillet;
    fillet.addRoundedRect(QRectF(-95, -42, 190, 84), 36, 36);
    PaintFood(p, fillet, main);
    p.setPen(QPen(main.lighter(150), 3));
    // Seven 60° arcs, 24 px apart, suggest flakes across the fillet.
    for (int i = -3; i <= 3; ++i)
        p.drawArc(QRectF(i * 24 - 20, -40, 30, 80), 60 * 16, 60 * 16);
    p.restore();
    for (int i = 0; i < 3; ++i) {
        const QPointF at = kCentre + QPointF(-50 + i * 50, -65);
        p.setPen(QPen(accent.darker(130), 2));
        p.setBrush(accent);
        p.drawEllipse(at, 20, 16);
        p.setPen(QPen(accent.lighter(130), 1));
        p.drawLine(at - QPointF(14, 0), at + QPointF(14, 0));
    }
    p.setPen(QPen(QColor(90, 150, 60), 7, Qt::SolidLine, Qt::RoundCap));
    for (int i = 0; i < 5; ++i)
        p.drawLine(kCentre + QPointF(-90 + i * 12, 55), kCentre + QPointF(10 + i * 14, 95));
    // i % 2 picks the column and i / 2 the row. This places four 17 px blobs at offsets (70, 40),
    // (104, 40), (70, 74) and (104, 74).
    for (int i = 0; i < 4; ++i)
        PaintFood(p, Blob(kCentre + QPointF(70 + (i % 2) * 34, 40 + (i / 2) * 34), 17, random, 0.08),
                  QColor(230, 200, 120));
    PaintHerbs(p, kCentre + QPointF(-10, -20), 50, 6, random, QColor(70, 130, 60));
}

void Bread(QPainter &p, const QColor &main, const QColor &accent, QRandomGenerator &random)
{
    PaintBoard(p, QRectF(kCentre.x() - 215, kCentre.y() - 120, 430, 240));
    QPainterPath loaf;
    loaf.addRoundedRect(QRectF(kCentre.x() - 170, kCentre.y() - 70, 250, 140), 50, 50);
    PaintFood(p, loaf, main);
    p.setPen(QPen(main.darker(150), 4, Qt::SolidLine, Qt::RoundCap));
    for (int i = 0; i < 4; ++i)
        p.drawLine(kCentre + QPointF(-140 + i * 55, -45), kCentre + QPointF(-110 + i * 55, 45));
    for (int i = 0; i < 2; ++i) {
        // Each of the two slices is shifted 28 px right and 8 px down from the one before. Both
        // sit past the loaf's right end at kCentre.x() + 80.
        const QRectF slice(kCentre.x() + 95 + i * 28, kCentre.y() - 62 + i * 8, 40, 124);
        p.setPen(QPen(main.darker(140), 4));
        p.setBrush(accent.lighter(150));
        p.drawRoundedRect(slice, 14, 14);
    }
    p.setPen(Qt::NoPen);
    for (int i = 0; i < 12; ++i) {
        p.setBrush(Varied(QColor(110, 70, 40), random, 10));
        p.drawEllipse(kCentre + QPointF(Between(random, -150, 60), Between(random, -55, 55)), 6, 4);
    }
}

void Glass(QPainter &p, const QColor &main, const QColor &accent, QRandomGenerator &random)
{
    // Two glasses are drawn, with bases at kCentre + (-80, 10) and kCentre + (90, -10). The second
    // one is painted over the first where they overlap.
    for (int i = 0; i < 2; ++i) {
        const QPointF base = kCentre + QPointF(-80 + i * 170, 10 - i * 20);
        const QRectF glass(base.x() - 60, base.y() - 130, 120, 260);
        PaintShadow(p, glass.center(), 60, 130);
        QColor drink = main;
        drink.setAlpha(210);
        p.setPen(Qt::NoPen);
        p.setBrush(drink);
        // The drink starts 40 px below the glass top and is inset 6 px from the sides and the
        // bottom, which leaves an empty strip at the top.
        p.drawRoundedRect(glass.adjusted(6, 40, -6, -6), 14, 14);
        for (int cube = 0; cube < 4; ++cube) {
            p.setBrush(QColor(255, 255, 255, 120));
            p.drawRoundedRect(QRectF(glass.left() + Between(random, 14, 60), glass.top() + Between(random, 50, 180),
                                     34, 30),
                              6, 6);
        }
        p.setPen(QPen(QColor(255, 255, 255, 220), 3));
        p.setBrush(QColor(255, 255, 255, 50));
        // The translucent glass body and its white outline are drawn over the drink and the ice,
        // so both appear behind the glass.
        p.drawRoundedRect(glass, 18, 18);
        p.setPen(QPen(QColor(200, 170, 20), 3));
        p.setBrush(QColor(255, 236, 110));
        p.drawEllipse(QPointF(glass.right() - 10, glass.top() + 20), 30, 30);
        // The herbs use `accent` as their base colour instead of the default green.
        PaintHerbs(p, QPointF(glass.center().x(), glass.top() + 50), 30, 4, random, accent);
    }
}

const std::map<QString, TStyle> &Styles()
{
    // The map is built once, on the first call, and is shared afterwards. It is keyed by QString
    // through operator<. Each of the 13 names maps to one style function.
    static const std::map<QString, TStyle> styles = {
        {"soep", Soup},   {"bord", Plate},   {"schotel", OvenDish}, {"stapel", Stack}, {"hapjes", Bites},
        {"taart", Tart},  {"pasta", Pasta},  {"pizza", Pizza},      {"salade", Salad}, {"paella", Paella},
        {"vis", Fish},    {"brood", Bread},  {"glas", Glass},
    };
    return styles;
}

// A faint warm glow sits centred at (150, 80) with a 450 px radius. It is transparent from 60 % of
// the radius outward and darkens to alpha 90 at the rim, which gives a vignette over the corners.
void PaintLight(QPainter &p)
{
    QRadialGradient light(QPointF(kPhotoWidth * 0.3, kPhotoHeight * 0.2), kPhotoWidth * 0.9);
    light.setColorAt(0, QColor(255, 250, 235, 40));
    light.setColorAt(0.6, QColor(0, 0, 0, 0));
    light.setColorAt(1, QColor(0, 0, 0, 90));
    p.fillRect(QRect(0, 0, kPhotoWidth, kPhotoHeight), light);
}

} // namespace

// Uses the same map that PaintSamplePhoto searches, so it is true exactly when PaintSamplePhoto
// would draw a dish.
bool KnownPhotoStyle(const QString &style)
{
    return Styles().count(style) > 0;
}

QImage PaintSamplePhoto(const QString &style, const QColor &main, const QColor &accent, quint32 seed)
{
    // The image starts uninitialised. Both backgrounds paint every pixel, which is why none is
    // left undefined.
    QImage image(kPhotoWidth, kPhotoHeight, QImage::Format_RGB32);
    QRandomGenerator random(seed);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // The first random draw decides the background, 1 in 3 for the checked cloth. Changing this
    // order would change every later draw, and so every picture.
    if (random.bounded(3) == 0)
        PaintCheckedCloth(p, random);
    else
        PaintWoodenTable(p, random);
    // When the style is not found, no dish is drawn, but the background and the light still are.
    const auto found = Styles().find(style);
    if (found != Styles().end())
        found->second(p, main, accent, random);
    PaintLight(p);
    return image;
}

} // namespace smulo::app::sample
