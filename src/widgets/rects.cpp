#include "widgets/rects.h"

#include <QVarLengthArray>

#include <algorithm>

// A QRegion is a list of bands from top to bottom, each band a row of
// rectangles from left to right that neither overlap nor touch; two bands
// that touch and have the same rectangles are one band. setRects() takes
// such a list as it is.
QRegion unitedRects(std::span<const QRect> rects)
{
    QVarLengthArray<QRect, 32> in;
    for (const QRect &r : rects)
        if (!r.isEmpty())
            in.push_back(r);
    if (in.isEmpty())
        return {};
    if (in.size() == 1)
        return QRegion(in.front());
    std::sort(in.begin(), in.end(), [](const QRect &a, const QRect &b) { return a.left() < b.left(); });

    // Where any rectangle starts or ends, a band may start.
    QVarLengthArray<int, 64> edges;
    for (const QRect &r : in) {
        edges.push_back(r.top());
        edges.push_back(r.bottom() + 1);
    }
    std::sort(edges.begin(), edges.end());
    edges.erase(std::unique(edges.begin(), edges.end()), edges.end());

    QVarLengthArray<QRect, 64> out;
    qsizetype above = 0, aboveCount = 0;
    for (qsizetype i = 0; i + 1 < edges.size(); ++i) {
        const int top = edges[i], bottom = edges[i + 1] - 1;
        const qsizetype start = out.size();
        for (const QRect &r : in) {
            if (r.top() > top || r.bottom() < top)
                continue;
            if (out.size() > start && r.left() <= out.back().right() + 1)
                out.back().setRight(std::max(out.back().right(), r.right()));
            else
                out.push_back(QRect(QPoint(r.left(), top), QPoint(r.right(), bottom)));
        }
        const qsizetype count = out.size() - start;
        if (count == 0)
            continue;
        bool same = count == aboveCount && out[above].bottom() + 1 == top;
        for (qsizetype k = 0; same && k < count; ++k)
            same = out[above + k].left() == out[start + k].left() && out[above + k].right() == out[start + k].right();
        if (same) {
            for (qsizetype k = 0; k < count; ++k)
                out[above + k].setBottom(bottom);
            out.resize(start);
        } else {
            above = start;
            aboveCount = count;
        }
    }
    QRegion region;
    region.setRects(out.data(), int(out.size()));
    return region;
}
