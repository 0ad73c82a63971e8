#ifndef TESSEL_VARIABLEREPLACEMENT_H
#define TESSEL_VARIABLEREPLACEMENT_H

#include <QtCore/QtGlobal>

#include <optional>

namespace Tessel {

// The scan behind every "@Name@" style replacement, for QString and
// QByteArray alike: each name between two delimiters is replaced by
// lookup(name). Pairs are matched left to right and never overlap, an inserted
// value is not scanned again, and an unpaired delimiter stays with the rest of
// the text. lookup returns std::nullopt for a name it cannot replace; the scan
// then stops with std::nullopt, and the caller decides what that means for the
// whole text.
template <typename Text, typename Lookup>
std::optional<Text> replaceDelimited(const Text &text, typename Text::value_type delimiter,
    Lookup &&lookup)
{
    Text result;
    qsizetype pos = 0;
    while (true) {
        const qsizetype start = text.indexOf(delimiter, pos);
        if (start < 0)
            break;
        const qsizetype end = text.indexOf(delimiter, start + 1);
        if (end < 0)
            break;
        const std::optional<Text> value = lookup(text.mid(start + 1, end - start - 1));
        if (!value)
            return std::nullopt;
        result.append(text.constData() + pos, start - pos);
        result += *value;
        pos = end + 1;
    }
    result.append(text.constData() + pos, text.size() - pos);
    return result;
}

} // namespace Tessel

#endif // TESSEL_VARIABLEREPLACEMENT_H
