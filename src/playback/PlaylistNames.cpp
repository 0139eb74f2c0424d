#include "PlaylistNames.h"

#include "PlaylistPaths.h"
#include "library/TextFormat.h"

#include <QStringMatcher>
#include <algorithm>

namespace brc {

PlaylistNames::PlaylistNames(const QStringList& paths)
{
    m_end.reserve(size_t(paths.size()));
    m_text.reserve(paths.size() * 16);
    for (const QString& path : paths) {
        const QStringView name = QStringView(path).sliced(fileNameStart(path));
        // Lowering changes only A-Z in plain ASCII; any other name is folded by Qt as a whole
        // (its length may change).
        const bool ascii = std::all_of(name.begin(), name.end(), [](QChar c) { return c.unicode() < 0x80; });
        if (ascii) {
            for (const QChar c : name)
                m_text.append(c.unicode() >= u'A' && c.unicode() <= u'Z' ? QChar(c.unicode() + 32) : c);
        } else {
            m_text.append(foldedName(name.toString()));
        }
        m_end.push_back(m_text.size());
        m_text.append(u'/');
    }
}

std::vector<qsizetype> PlaylistNames::matching(const QString& query) const
{
    std::vector<qsizetype> found;
    // A file name never holds a slash, nor does lowering make one.
    if (query.isEmpty() || query.contains(u'/'))
        return found;
    const QStringMatcher matcher(query, Qt::CaseSensitive);
    qsizetype from = 0;
    auto name = m_end.cbegin();
    for (qsizetype at; (at = matcher.indexIn(QStringView(m_text), from)) >= 0;) {
        // The name the match lies in (it holds no "/", so it ends within that name), and on to
        // the next name: one match is enough.
        name = std::lower_bound(name, m_end.cend(), at);
        found.push_back(name - m_end.cbegin());
        from = *name + 1;
        ++name;
    }
    return found;
}

} // namespace brc
