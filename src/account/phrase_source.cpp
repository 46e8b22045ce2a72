/*
 * Finds the documents that hold a phrase by walking the postings of its rarest term and testing
 * the positions of all its terms in each. init() has to come first: it stores the database and
 * picks that term. next() and skip_to() then move through advanceFrom(), while check() tests one
 * document without moving the posting list; all of them decide by matches().
 */
#include "account/phrase_source.h"

#include <algorithm>
#include <utility>

namespace {

bool holds(const std::vector<Xapian::termpos>& sorted, Xapian::termpos position) {
    return std::binary_search(sorted.begin(), sorted.end(), position);
}

}  // namespace

PhrasePostingSource::PhrasePostingSource(std::vector<std::vector<std::string>> words, std::string separatorTerm)
    : m_words(std::move(words)), m_separator(std::move(separatorTerm)) {}

// Copies only the words and the separator; the copy needs its own init() before it can iterate.
Xapian::PostingSource* PhrasePostingSource::clone() const { return new PhrasePostingSource(m_words, m_separator); }

void PhrasePostingSource::init(const Xapian::Database& db) {
    m_db = db;
    m_docCount = db.get_doccount();
    m_driver.clear();
    m_driverFrequency = 0;
    bool first = true;
    for (const auto& word : m_words) {
        for (const std::string& term : word) {
            const Xapian::doccount frequency = db.get_termfreq(term);
            // A term the database lacks has frequency 0 and so becomes the driver; its empty list
            // ends the source at the first advance.
            if (first || frequency < m_driverFrequency) {
                m_driver = term;
                m_driverFrequency = frequency;
                first = false;
            }
        }
    }
    m_driverAt = db.postlist_begin(m_driver);
    m_current = 0;
    // Still true only when there was no term at all: the source then starts at its end.
    m_atEnd = first;
}

// The list may lag behind m_current, because check() moves only the latter. With the list at 5 and
// a failed check(9), next() skips to 10.
void PhrasePostingSource::advanceFrom(Xapian::docid firstCandidate) {
    if (m_atEnd) return;
    m_driverAt.skip_to(firstCandidate);
    for (; m_driverAt != m_db.postlist_end(m_driver); ++m_driverAt) {
        if (matches(*m_driverAt)) {
            m_current = *m_driverAt;
            return;
        }
    }
    m_atEnd = true;
}

void PhrasePostingSource::next(double) { advanceFrom(m_current + 1); }

void PhrasePostingSource::skip_to(Xapian::docid did, double) {
    if (did > m_current) advanceFrom(did);
}

bool PhrasePostingSource::check(Xapian::docid did, double) {
    // On false the position is left "indeterminate" at did: next() moves past it.
    m_current = did;
    return matches(did);
}

std::vector<Xapian::termpos> PhrasePostingSource::positions(Xapian::docid did, const std::string& term) const {
    std::vector<Xapian::termpos> result;
    for (auto it = m_db.positionlist_begin(did, term); it != m_db.positionlist_end(did, term); ++it) {
        result.push_back(*it);
    }
    return result;
}

bool PhrasePostingSource::matches(Xapian::docid did) const {
    if (m_words.empty()) return false;
    // Position lists come sorted; each character term is read once per candidate.
    std::vector<std::vector<std::vector<Xapian::termpos>>> wordPositions;
    for (const auto& word : m_words) {
        std::vector<std::vector<Xapian::termpos>> units;
        for (const std::string& term : word) {
            units.push_back(positions(did, term));
            if (units.back().empty()) return false;
        }
        wordPositions.push_back(std::move(units));
    }
    const std::vector<Xapian::termpos> separators = positions(did, m_separator);
    auto wordAt = [&](size_t w, Xapian::termpos start) {
        const auto& units = wordPositions[w];
        for (size_t i = 0; i < units.size(); ++i) {
            if (!holds(units[i], start + static_cast<Xapian::termpos>(i))) return false;
        }
        return true;
    };
    // Needs at least one term in the first word. Example for "ab", "c": a at 1 and 5, b at 2 and
    // 6, separators at 3, 7 and 8, c at 9. Start 1 expects c at 4 and fails; start 5 ends at 7,
    // passes 7 and 8, and finds c at 9.
    for (Xapian::termpos start : wordPositions[0][0]) {
        if (!wordAt(0, start)) continue;
        Xapian::termpos end = start + static_cast<Xapian::termpos>(m_words[0].size());
        size_t w = 1;
        for (; w < m_words.size(); ++w) {
            // A word never holds a separator, so the next word can only begin at the first
            // position after the run of separators.
            Xapian::termpos next = end;
            while (holds(separators, next)) ++next;
            if (!wordAt(w, next)) break;
            end = next + static_cast<Xapian::termpos>(m_words[w].size());
        }
        if (w == m_words.size()) return true;
    }
    return false;
}
