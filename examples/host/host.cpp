// A small host of the quarnix engine: it writes its settings, starts an engine, keeps a
// few notes in an account, finds them with a query tree, a sort and a range, changes
// and removes some, drops a second account with its index and waits for the engine's
// notice of that, then stops. Everything it prints starts with "host: ".
//
//   quarnix_host [DATA_DIR]     (without DATA_DIR: a fresh directory below $TMPDIR,
//                                removed again at the end)
#include <quarnix.h>

#include <iconv.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <list>
#include <string>

namespace {

// UTF-8 <-> UTF-16 for paths and printing; the engine's interface is UTF-16 throughout.
// glibc's iconv does the work (invalid input ends the conversion early).
std::string iconvBytes(const char* to, const char* from, const char* data, size_t size) {
    std::string out;
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return out;
    std::string in(data, size);
    std::string buffer(size * 2 + 4, '\0');
    char* inPtr = &in[0];
    size_t inLeft = in.size();
    char* outPtr = &buffer[0];
    size_t outLeft = buffer.size();
    iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
    iconv_close(cd);
    out.assign(buffer.data(), buffer.size() - outLeft);
    return out;
}

std::u16string toUtf16(const std::string& utf8) {
    const std::string bytes = iconvBytes("UTF-16LE", "UTF-8", utf8.data(), utf8.size());
    std::u16string out(bytes.size() / 2, u'\0');
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                       static_cast<unsigned char>(bytes[2 * i + 1]) << 8);
    return out;
}

std::string toUtf8(const std::u16string& utf16) {
    std::string bytes;
    for (char16_t unit : utf16) {
        bytes += static_cast<char>(unit & 0xFF);
        bytes += static_cast<char>(unit >> 8);
    }
    return iconvBytes("UTF-8", "UTF-16LE", bytes.data(), bytes.size());
}

// Every call that can fail returns 0 or a negative code of the error table.
bool ok(int code, const char* what) {
    if (code == 0) return true;
    const char* english = GetErrorMessageEnglish(code);
    std::fprintf(stderr, "host: %s failed: error %d (%s)\n", what, code, english ? english : "unknown code");
    return false;
}

void writeFile(const std::string& path, const char* text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// Settings and one table schema; every key is described in docs/SETTINGS.md.
void writeSettings(const std::string& dataDir) {
    std::filesystem::create_directories(dataDir + "/conf");
    writeFile(dataDir + "/conf/quarnix.ini",
              "[QUARNIX]\n"
              "LogConsole=0\n"  // this program's standard output is its own
              "Throttle=0\n"    // apply writes at full speed; a desktop host keeps the default
              "[Schema]\n"
              "Tables=note\n");
    writeFile(dataDir + "/conf/note.ini",
              "[Table]\n"
              "Name=note\n"
              "Field=id,title,body,date,data\n"
              "PrimaryKey=id\n"
              "Index=id,title,body\n"
              "Segment=title,body\n"
              "Return=data\n"
              "Sort=date\n"
              "Range=date\n");
}

QuarnDocument note(const char16_t* id, const char16_t* title, const char16_t* body, const char16_t* date) {
    QuarnDocument document;
    document.addField(u"id", id);
    document.addField(u"title", title);
    document.addField(u"body", body);
    document.addField(u"date", date);
    // What a search returns for the record: here its key and title.
    document.addField(u"data", std::u16string(id) + u" " + title);
    return document;
}

// (title:hiking OR body:lake) AND date in [from, to], newest first.
bool printSearch(QuarnIndex& index, const char* label, const char16_t* from, const char16_t* to) {
    QuarnQuerySyntax words(O_OR);
    words.addQuarnQuerySyntax(QuarnQuerySyntax(QuarnField(u"title", u"hiking")));
    words.addQuarnQuerySyntax(QuarnQuerySyntax(QuarnField(u"body", u"lake")));
    QuarnQuery query(words);
    query.setSortField(QuarnQrySrtFld(u"date", true));
    query.setRangeField(QuarnQryRngFld(u"date", from, to));
    query.setTop(10);
    QuarnHits hits;
    if (!ok(index.search(u"alice", u"note", query, hits), "search")) return false;
    std::printf("host: %s: %d hits\n", label, hits.size());
    for (int i = 0; i < hits.size(); ++i) std::printf("host:   %s\n", toUtf8(hits.getDocReturnData(i)).c_str());
    return true;
}

int run(const std::string& dataDir) {
    writeSettings(dataDir);
    const std::u16string root = toUtf16(dataDir);

    // Notifications arrive on this thread's queue, which the first call creates.
    const uint32_t thread = QuarnUtil::currentThreadId();
    QuarnIndex index({QuarnAccount(u"alice", root + u"/alice")});
    if (!ok(index.init(root, thread), "init")) return 1;

    // Writes return once they are durable in the task log; the worker applies them soon
    // after. waitUntilApplied makes them visible to searches.
    std::list<QuarnDocument> notes = {note(u"n1", u"hiking plan", u"meet at the station", u"2024-03-02"),
                                      note(u"n2", u"shopping", u"bread and milk", u"2024-03-05"),
                                      note(u"n3", u"weekend", u"swim in the lake", u"2024-04-10")};
    if (!ok(index.insert(u"alice", u"note", notes), "insert")) return 1;
    if (!index.waitUntilApplied(30000)) return std::fprintf(stderr, "host: writes not applied\n"), 1;
    if (!printSearch(index, "March and April", u"2024-03", u"2024-04-31")) return 1;

    // An insert with a key that exists adds a second record; update replaces fields.
    if (!ok(index.update(u"alice", u"note", QuarnField(u"id", u"n2"),
                         {QuarnField(u"title", u"hiking boots"), QuarnField(u"data", u"n2 hiking boots")}),
            "update"))
        return 1;
    if (!ok(index.remove(u"alice", u"note", QuarnField(u"id", u"n3")), "remove")) return 1;
    if (!index.waitUntilApplied(30000)) return std::fprintf(stderr, "host: writes not applied\n"), 1;
    if (!printSearch(index, "after update and remove", u"2024-01", u"2024-12")) return 1;

    // A second account, dropped with its index: the engine posts a notice when the
    // directories are gone.
    if (!ok(index.addAccount(u"bob", root + u"/bob"), "addAccount")) return 1;
    if (!ok(index.insert(u"bob", u"note", note(u"b1", u"hiking", u"", u"2024-05-01")), "insert")) return 1;
    if (!index.waitUntilApplied(30000)) return std::fprintf(stderr, "host: writes not applied\n"), 1;
    if (!ok(index.removeAccount(u"bob", root + u"/bob", true), "removeAccount")) return 1;
    QuarnThreadMessage message{};
    if (!QuarnUtil::waitThreadMessage(message, 30000) || message.message != QUARNIX_MSG_INDEX_DELETED)
        return std::fprintf(stderr, "host: no index-deleted notice\n"), 1;
    char16_t* path = reinterpret_cast<char16_t*>(message.lParam);
    std::printf("host: index deleted: %s\n", toUtf8(path).substr(dataDir.size()).c_str());
    QuarnUtil::releaseWString(path);

    index.unInit();
    std::printf("host: stopped\n");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 2) {
        std::fprintf(stderr, "usage: quarnix_host [DATA_DIR]\n");
        return 2;
    }
    if (argc == 2) return run(argv[1]);
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/quarnix-host-XXXXXX";
    if (mkdtemp(&pattern[0]) == nullptr) return std::perror("host: mkdtemp"), 1;
    const int rc = run(pattern);
    std::error_code ignored;
    std::filesystem::remove_all(pattern, ignored);
    return rc;
}
