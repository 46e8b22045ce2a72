// Exact phrase matching over the positions of per-character terms.
#ifndef QUARNIX_ACCOUNT_PHRASE_SOURCE_H
#define QUARNIX_ACCOUNT_PHRASE_SOURCE_H

#include <xapian.h>

#include <string>
#include <vector>

// The documents in which the words stand in order with nothing but separator positions
// between them (none, one or many: line breaks take no position at all). Each word is the
// list of its characters' terms, which must hold consecutive positions. A window of the
// library's phrase operator would also accept other characters in the gaps, so the
// positions are checked here. Used under an AND with a cheaper superset query, so that
// only its candidates are checked. One object per search: it keeps an iteration state.
class PhrasePostingSource : public Xapian::PostingSource {
public:
    PhrasePostingSource(std::vector<std::vector<std::string>> words, std::string separatorTerm);

    Xapian::doccount get_termfreq_min() const override { return 0; }
    // As large as possible, so that an AND around it leads with its other parts and only
    // checks their candidates here.
    Xapian::doccount get_termfreq_est() const override { return m_docCount; }
    Xapian::doccount get_termfreq_max() const override { return m_driverFrequency; }
    Xapian::docid get_docid() const override { return m_current; }
    void next(double minWeight) override;
    void skip_to(Xapian::docid did, double minWeight) override;
    bool check(Xapian::docid did, double minWeight) override;
    bool at_end() const override { return m_atEnd; }
    Xapian::PostingSource* clone() const override;
    void init(const Xapian::Database& db) override;
    std::string get_description() const override { return "PhrasePostingSource"; }

    // Whether document did holds the phrase; public for tests.
    bool matches(Xapian::docid did) const;

private:
    void advanceFrom(Xapian::docid first);
    std::vector<Xapian::termpos> positions(Xapian::docid did, const std::string& term) const;

    std::vector<std::vector<std::string>> m_words;
    std::string m_separator;
    Xapian::Database m_db;
    // The rarest character term: every match holds it, so its list drives next().
    std::string m_driver;
    Xapian::doccount m_driverFrequency = 0;
    Xapian::doccount m_docCount = 0;
    Xapian::PostingIterator m_driverAt;
    Xapian::docid m_current = 0;
    bool m_atEnd = false;
};

#endif
