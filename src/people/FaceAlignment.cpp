/*
 * Turns a face's landmarks into a square crop in which the features sit at fixed places. The
 * landmarks and the scaled template go into a least-squares fit, and the fitted transform is
 * inverted so that each crop pixel can look up its place in the source. The sampled colours go
 * into an image and a packed BGR byte array at the same time, so both hold the same pixels.
 * Degenerate points end in nullopt before any pixel is read.
 */
#include "people/FaceAlignment.h"

#include <algorithm>
#include <cmath>

namespace brc {

namespace {

// std::floor for values that fit an int, inline instead of a call to libm.
double floorOfSmall(double v)
{
    // The cast truncates towards zero, which is one too high for negative fractions: −2.3 becomes
    // −2, is found greater than v and is lowered to −3.
    const double truncated = double(int(v));
    return truncated > v ? truncated - 1 : truncated;
}

// std::round clamped to a byte, inline: equal to std::clamp(int(std::round(v)), 0, 255) for every
// v that fits an int (v − int(v) is exact there).
int roundedByte(double v)
{
    // A half rounds up: 2.5 gives 2, the remainder 0.5 raises it to 3. Negative values may round
    // differently from std::round, but the clamp turns them into 0 either way.
    int whole = int(v);
    if (v - whole >= 0.5)
        ++whole;
    return std::clamp(whole, 0, 255);
}

} // namespace

std::vector<QPointF> faceTemplate(int side)
{
    static const QPointF base[] = {
        {38.2946, 51.6963}, {73.5318, 51.5014}, {56.0252, 71.7366}, {56.1396, 92.2848}};
    // For side 112, k is 0.8 and the margin 11.2, so the first point (38.2946, 51.6963) lands at
    // about (41.84, 52.56).
    const double k = side / 112.0 * 0.8;
    const double margin = side * 0.1;
    std::vector<QPointF> points;
    for (const QPointF& p : base)
        points.emplace_back(p.x() * k + margin, p.y() * k + margin);
    return points;
}

std::optional<QTransform> alignmentTransform(const std::vector<QPointF>& from, const std::vector<QPointF>& to)
{
    const size_t n = from.size();
    // Two point pairs are the least that fix a rotation, a scale and a shift.
    if (n < 2 || to.size() != n)
        return std::nullopt;
    QPointF ms, md;
    for (size_t i = 0; i < n; ++i) {
        ms += from[i];
        md += to[i];
    }
    ms /= double(n);
    md /= double(n);
    // The m values form the 2 × 2 covariance of target against source, with the target axis first
    // in the index; var is the mean squared distance of the source points from their centroid.
    double m11 = 0, m12 = 0, m21 = 0, m22 = 0, var = 0;
    for (size_t i = 0; i < n; ++i) {
        const QPointF s = from[i] - ms, d = to[i] - md;
        m11 += s.x() * d.x();
        m12 += s.y() * d.x();
        m21 += s.x() * d.y();
        m22 += s.y() * d.y();
        var += s.x() * s.x() + s.y() * s.y();
    }
    m11 /= double(n);
    m12 /= double(n);
    m21 /= double(n);
    m22 /= double(n);
    var /= double(n);
    // Coinciding points give a var of 0, which would later be a divisor. Written as a negation,
    // the test rejects NaN as well.
    if (!(var > 0) || !std::isfinite(var))
        return std::nullopt;
    // p, q and r are the entries of the symmetric product of the transposed covariance with
    // itself. Its eigenvalues l1 and l2 are the squared singular values of the covariance, with l1
    // the larger.
    const double p = m11 * m11 + m21 * m21, q = m11 * m12 + m21 * m22, r = m12 * m12 + m22 * m22;
    const double t = p + r;
    // Mathematically this equals ((p − r) / 2)² + q² and cannot be negative, but rounding can push
    // it just below 0, where sqrt would give NaN.
    double disc = t * t / 4 - (p * r - q * q);
    if (disc <= 0)
        disc = 0;
    const double l1 = t / 2 + std::sqrt(disc), l2 = t / 2 - std::sqrt(disc);
    // (q, l1 − p) is an eigenvector for l1. It vanishes when q is 0 and p is already the larger
    // eigenvalue; the x axis is then the eigenvector, and normalising would divide by 0.
    double vx = q, vy = l1 - p;
    if (std::abs(q) < 1e-12 && std::abs(l1 - p) < 1e-12) {
        vx = 1;
        vy = 0;
    } else {
        const double len = std::hypot(vx, vy);
        vx /= len;
        vy /= len;
    }
    const double s1 = std::sqrt(std::max(0.0, l1));
    // u is where the covariance sends v, scaled to unit length. The rotation sought is the one
    // that turns v into u.
    double ux = (m11 * vx + m12 * vy) / std::max(1e-12, s1), uy = (m21 * vx + m22 * vy) / std::max(1e-12, s1);
    const double ulen = std::hypot(ux, uy);
    if (ulen > 1e-12) {
        ux /= ulen;
        uy /= ulen;
    }
    // The scale is the sum of the two singular values over the source variance. Points (−1, 0) and
    // (1, 0) carried to (−2, 0) and (2, 0) give m11 = 2, var = 1, s1 = 2 and l2 = 0, so k = 2.
    const double k = (s1 + std::sqrt(std::max(0.0, l2))) / var;
    if (!(k > 1e-12) || !std::isfinite(k))
        return std::nullopt;
    // perp(u) = (−u.y, u.x)
    const double c1x = k * (vx * ux - vy * -uy), c1y = k * (vx * uy - vy * ux);
    // The second column is the first turned by a quarter, (a, b) becoming (−b, a), so the result
    // can rotate and scale but not shear or mirror.
    const double c2x = k * (vy * ux + vx * -uy), c2y = k * (vy * uy + vx * ux);
    // The shift makes the source centroid land exactly on the target centroid.
    const double tx = md.x() - (c1x * ms.x() + c2x * ms.y());
    const double ty = md.y() - (c1y * ms.x() + c2y * ms.y());
    QTransform transform(c1x, c1y, c2x, c2y, tx, ty);
    if (!transform.isInvertible())
        return std::nullopt;
    return transform;
}

std::optional<AlignedFace> alignFace(const QImage& image, const std::vector<QPointF>& landmarks, int side)
{
    if (landmarks.size() < 4 || side < 1 || image.width() < 1 || image.height() < 1)
        return std::nullopt;
    const auto transform = alignmentTransform(std::vector<QPointF>(landmarks.begin(), landmarks.begin() + 4),
                                              faceTemplate(side));
    if (!transform)
        return std::nullopt;
    bool invertible = false;
    const QTransform inv = transform->inverted(&invertible);
    if (!invertible)
        return std::nullopt;
    // One known 32-bit format lets the loops below read pixels straight from memory as QRgb.
    const QImage src = image.convertToFormat(QImage::Format_RGB32);
    const int w = src.width(), h = src.height();
    const uchar* bits = src.constBits();
    const qsizetype stride = src.bytesPerLine();
    AlignedFace face;
    face.image = QImage(side, side, QImage::Format_RGB32);
    face.bgr = QByteArray(qsizetype(side) * side * 3, '\0');
    auto pixel = [&](int x, int y) -> QRgb {
        if (x < 0 || y < 0 || x >= w || y >= h)
            return 0;
        return reinterpret_cast<const QRgb*>(bits + y * stride)[x];
    };
    for (int g = 0; g < side; ++g) {
        QRgb* row = reinterpret_cast<QRgb*>(face.image.scanLine(g));
        char* out = face.bgr.data() + qsizetype(g) * side * 3;
        for (int m = 0; m < side; ++m, out += 3) {
            // Going from the crop back to the source gives each crop pixel exactly one value;
            // pushing source pixels forward could leave holes.
            const double sx = inv.m11() * m + inv.m21() * g + inv.dx();
            const double sy = inv.m12() * m + inv.m22() * g + inv.dy();
            // The zeros remain as black when the test below fails. Its 2e9 limits must be checked
            // first, because floorOfSmall casts to int and larger values would not fit.
            int value[3] = {0, 0, 0};
            // Samples further out than 1e9 pixels (or not finite) are black.
            if (std::abs(sx) < 2e9 && std::abs(sy) < 2e9 && std::abs(floorOfSmall(sx)) < 1e9 &&
                std::abs(floorOfSmall(sy)) < 1e9) {
                const double fx0 = floorOfSmall(sx), fy0 = floorOfSmall(sy);
                // The fractions are the weights of the right and lower neighbours: sx = 10.25
                // takes 0.75 from column 10 and 0.25 from column 11.
                const double fx = sx - fx0, fy = sy - fy0;
                const int x0 = int(fx0), y0 = int(fy0);
                // The four neighbours, read once for the three channels; most crops lie wholly
                // inside the image, where no neighbour needs its own bounds check.
                QRgb p00, p10, p01, p11;
                if (x0 >= 0 && y0 >= 0 && x0 + 1 < w && y0 + 1 < h) {
                    const QRgb* upper = reinterpret_cast<const QRgb*>(bits + y0 * stride) + x0;
                    const QRgb* lower = reinterpret_cast<const QRgb*>(bits + (y0 + 1) * stride) + x0;
                    p00 = upper[0];
                    p10 = upper[1];
                    p01 = lower[0];
                    p11 = lower[1];
                } else {
                    // Each neighbour is checked by itself, so a sample on the border blends the
                    // image's edge with black.
                    p00 = pixel(x0, y0);
                    p10 = pixel(x0 + 1, y0);
                    p01 = pixel(x0, y0 + 1);
                    p11 = pixel(x0 + 1, y0 + 1);
                }
                for (int c = 0; c < 3; ++c) { // B, G, R
                    // A QRgb holds blue in its lowest byte, then green, then red, so shifts of 0,
                    // 8 and 16 give the B, G, R order of the byte array.
                    const int shift = 8 * c;
                    const double v00 = p00 >> shift & 0xff, v10 = p10 >> shift & 0xff;
                    const double v01 = p01 >> shift & 0xff, v11 = p11 >> shift & 0xff;
                    const double top = v00 * (1 - fx) + v10 * fx;
                    const double bottom = v11 * fx + v01 * (1 - fx);
                    value[c] = roundedByte(bottom * fy + top * (1 - fy));
                }
            }
            out[0] = char(value[0]);
            out[1] = char(value[1]);
            out[2] = char(value[2]);
            row[m] = qRgb(value[2], value[1], value[0]);
        }
    }
    return face;
}

} // namespace brc
