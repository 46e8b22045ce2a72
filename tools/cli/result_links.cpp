/*
 * Turns a list of hits into a Maildir of symbolic links. The folder is checked first, then emptied
 * of old links, and only then filled, so a refused folder stays as it was. Each failure ends the
 * run with a text in error.
 */
#include "cli/result_links.h"

#include <filesystem>
#include <set>

namespace cli {

namespace fs = std::filesystem;

namespace {

// Every entry of cur/ and new/ must be a link; tmp/ must be empty.
bool onlyLinks(const fs::path& dir, std::string& error) {
    std::error_code ec;
    for (const char* sub : {"cur", "new", "tmp"}) {
        fs::path folder = dir / sub;
        if (!fs::exists(folder, ec)) continue;
        // When listing fails, ec ends the loop just as the last entry does, so it is tested again
        // below.
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            if (std::string(sub) == "tmp" || !it->is_symlink(ec)) {
                error = dir.string() + " holds " + it->path().string() +
                        ", which is no link of an earlier search; give an empty or new folder";
                return false;
            }
        }
        if (ec) {
            error = "cannot list " + folder.string() + ": " + ec.message();
            return false;
        }
    }
    return true;
}

// A missing dir passes both checks and is made at the end, parents included.
bool prepare(const fs::path& dir, std::string& error) {
    std::error_code ec;
    if (fs::exists(dir, ec) && !fs::is_directory(dir, ec)) {
        error = dir.string() + " is not a folder";
        return false;
    }
    if (!onlyLinks(dir, error)) return false;
    for (const char* sub : {"cur", "new"})
        for (fs::directory_iterator it(dir / sub, ec), end; !ec && it != end; it.increment(ec)) fs::remove(it->path(), ec);
    for (const char* sub : {"cur", "new", "tmp"}) {
        fs::create_directories(dir / sub, ec);
        if (ec) {
            error = "cannot create " + (dir / sub).string() + ": " + ec.message();
            return false;
        }
    }
    return true;
}

}  // namespace

bool writeResultLinks(const std::string& dir, const std::vector<Hit>& hits, size_t& linked, size_t& skipped,
                      std::string& error) {
    linked = skipped = 0;
    fs::path root = fs::absolute(dir);
    if (!prepare(root, error)) return false;
    std::set<std::string> names;
    for (const auto& hit : hits) {
        if (!hit.location || hit.location->part > 0) {
            ++skipped;
            continue;
        }
        fs::path target(hit.location->path);
        // A file from any folder not called "new" is linked into cur/.
        std::string sub = target.parent_path().filename() == "new" ? "new" : "cur";
        // The insert both tests and reserves a name. A second "a:2,S" in cur/ becomes "1.a:2,S", a
        // third "2.a:2,S"; the number goes in front so that the flags stay at the end.
        std::string name = target.filename().string();
        // Two hits whose files share a name (two Maildirs) both get a link.
        for (int n = 1; !names.insert(sub + "/" + name).second; ++n) name = std::to_string(n) + "." + target.filename().string();
        std::error_code ec;
        fs::create_symlink(target, root / sub / name, ec);
        // Links made before the failure stay, and linked holds their number.
        if (ec) {
            error = "cannot link " + (root / sub / name).string() + ": " + ec.message();
            return false;
        }
        ++linked;
    }
    return true;
}

}  // namespace cli
