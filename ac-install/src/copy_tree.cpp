/*
 * Puts a staged or ordinary folder tree into its destination so that an install cut short can be
 * undone or finished later. copy_staged_tree picks one of two ways: build a complete new copy
 * beside the destination and rename it into place, or merge file by file into a folder that
 * exists. Both open a journal under the game's content folder, except when a single rename does
 * the whole job. The merge logs each step there before taking it and rolls the steps back on
 * failure. recover_interrupted_installs reads journals left behind and uses the same undo helpers.
 */
#include "ac/install/install.hpp"
#include "fs_helpers.hpp"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <random>

#include "ac/install/detect.hpp"
#include "text_codec.hpp"
#include "vyre/platform/file.hpp"
#include "vyre/platform/fs.hpp"

namespace fs = std::filesystem;
namespace platform = vyre::platform;
using platform::os_error_text;

namespace ac::install {

namespace {

std::function<void(std::uint64_t)> g_after_file; // a test's hook: told after every file put in place

// ---- the journal

// One text line per step, written before the step is taken. Paths are UTF-8 (the bytes of the
// name on Linux) with '\', line feeds and tabs escaped.
std::string escape_text(std::string_view bytes) {
    // The backslash has to be escaped as well, or a path such as C:\new would come back with a
    // line feed in it: it is stored as C:\\new, which unescape turns into C:\new again. Escaped
    // text holds no raw tab or line feed, so the journal can split on both.
    std::string out;
    for (const char c : bytes) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\t')
            out += "\\t";
        else
            out += c;
    }
    return out;
}
std::string escape(const fs::path& p) {
    const std::u8string u = p.u8string();
    return escape_text(std::string_view(reinterpret_cast<const char*>(u.data()), u.size()));
}

// The reverse of escape_text, returned as a path. A backslash before a character other than n or t
// gives that character, which covers the doubled backslash; a lone one at the very end is kept as
// it is.
fs::path unescape(std::string_view s) {
    std::u8string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (c == '\\' && i + 1 < s.size()) {
            const char n = s[++i];
            c = n == 'n' ? '\n' : n == 't' ? '\t' : n;
        }
        out += static_cast<char8_t>(c);
    }
    return fs::path(out);
}

// A name no other file has: hidden, short (a target near the longest name still gets one).
std::string unique_name(std::string_view suffix) {
    // The counter separates names made within one process, up to 65536 of them before its four
    // digits repeat; the random part separates processes. The first name with ".tmp" is
    // ".vizido-0000", eight random hex digits and the suffix, 24 characters in all. Recovery
    // accepts names by the ".vizido-" start, so the two must change together.
    static std::atomic<unsigned> counter{0};
    thread_local std::mt19937_64 rng{std::random_device{}()};
    char buf[40];
    std::snprintf(buf, sizeof buf, ".vizido-%04x%08llx", counter.fetch_add(1) & 0xffff,
                  static_cast<unsigned long long>(rng() & 0xffffffffULL));
    return std::string(buf) + std::string(suffix);
}

// Merge puts files into a folder that exists, New fills a place where there was nothing, Clean
// replaces an existing copy. The choice is stored in the journal as a word, and recovery decides
// by it whether to roll back, finish or throw away.
enum class Mode { Merge, New, Clean };

// One step of a merge: a file (existing or new) or a folder made.
struct Step {
    char op = 'f'; // 'f' file, 'd' folder
    // Decides how undo works: true means put the backup back, false means delete what the step
    // created. It must be read from the disk before the target is touched.
    bool existed = false;
    fs::path rel;             // below the destination
    std::string temp, backup; // names beside the target
};

// An append-only text file that outlives the process. Letting a Journal go without calling discard
// leaves its file on disk, and that is how work is handed over to the next recovery.
class Journal {
public:
    static std::expected<Journal, std::string> begin(const fs::path& game, Mode mode, const std::string& name,
                                                     const fs::path& destination, const fs::path& fresh) {
        const fs::path dir = game / "content" / ".vizido-journal";
        std::error_code ec;
        fs::create_directories(dir, ec);
        if (ec) return std::unexpected(text_of(dir) + ": " + os_error_text(ec));
        Journal j;
        // Each attempt uses a new name; the eighth failure is returned, so a folder that cannot be
        // written ends the install before a file of it is touched.
        for (int attempt = 0; attempt < 8; ++attempt) {
            j.path_ = dir / unique_name(".txt");
            auto f = platform::File::create_new(j.path_);
            if (f) {
                j.file_ = std::move(*f);
                break;
            }
            if (attempt == 7) return std::unexpected(text_of(j.path_) + ": " + os_error_text(f.error()));
        }
        // The first line matches nothing the recovery parser looks for and is skipped there. The
        // words after it (mode, name, dest, fresh) are matched by their exact text including the
        // space, so a change here needs the same change in recover_interrupted_installs.
        std::string head = "vizido install journal\nmode ";
        head += mode == Mode::Merge ? "merge" : mode == Mode::New ? "new" : "clean";
        head += "\nname " + escape_text(name) + "\ndest " + escape(destination) + "\n";
        if (!fresh.empty()) head += "fresh " + escape(fresh) + "\n";
        if (auto e = j.write(head)) {
            j.discard();
            return std::unexpected(text_of(j.path_) + ": " + os_error_text(e));
        }
        return j;
    }

    // A replaced file gives "f 1", a tab, the escaped path, a tab, the temp name, a tab and the
    // backup name; a new folder gives "d 0", its path and two empty fields. The temp and backup
    // names come from unique_name, which puts no tab or line feed in them, so they go in
    // unescaped.
    std::error_code add(const Step& s) {
        std::string line(1, s.op);
        line += s.existed ? " 1\t" : " 0\t";
        line += escape(s.rel) + "\t" + s.temp + "\t" + s.backup + "\n";
        return write(line);
    }
    // The turning point of a merge: with this line in the journal, recovery deletes the backups
    // and keeps the new files; without it, it restores the old ones.
    std::error_code committed() { return write("commit\n"); }

    // Done with: the journal goes.
    void discard() {
        // The path is emptied at the end, so a second call does nothing.
        if (path_.empty()) return;
        (void)file_.close();
        (void)platform::remove_file(path_);
        std::error_code ec;
        fs::remove(path_.parent_path(), ec); // only when no other install keeps its journal there
        path_.clear();
    }
    const fs::path& path() const { return path_; }

private:
    std::error_code write(const std::string& text) {
        if (auto e = file_.write_at(pos_, text.data(), text.size())) return e;
        // Moves on only after a successful write, so the next line starts right behind the last
        // complete one.
        pos_ += text.size();
        return {};
    }
    fs::path path_;
    platform::File file_;
    std::uint64_t pos_ = 0;
};

// ---- files

std::error_code copy_file_to(const fs::path& from, const fs::path& to) {
    auto in = platform::File::open_read(from);
    if (!in) return in.error();
    auto out = platform::File::create_new(to);
    if (!out) return out.error();
    std::vector<char> buf(256 * 1024);
    std::uint64_t at = 0;
    for (;;) {
        auto n = in->read_at(at, buf.data(), buf.size());
        if (!n) return n.error();
        if (*n == 0) break;
        if (auto e = out->write_at(at, buf.data(), *n)) return e;
        at += *n;
    }
    // An error reported only on closing still makes the copy fail, so place_file does not rename
    // such a file into place.
    return out->close();
}

bool present(const fs::path& p) {
    // A path that cannot be examined counts as present; only a definite "missing" counts as
    // absent.
    auto info = platform::path_info(p, false);
    return !info || info->kind != platform::PathKind::missing;
}

platform::PathKind kind_of(const fs::path& p) {
    // A failed query gives "other", which is neither missing nor a folder. The merge then refuses
    // the path, and undo does not delete it.
    auto info = platform::path_info(p, false);
    return info ? info->kind : platform::PathKind::other;
}

// Takes one step back: the file as it was before the step (its old content from aside, or no
// file where there was none), or the folder made by the step removed when it is empty.
void undo(const fs::path& destination, const Step& s) {
    // Works from whatever state the step reached. With no backup on disk, an existing target was
    // never moved aside and is left alone; with one, it is renamed back, whether the target is now
    // absent or already the new file. Running it twice does no harm, since the second run finds
    // nothing left to do.
    const fs::path target = destination / s.rel;
    std::error_code ec;
    if (s.op == 'd') {
        fs::remove(target, ec); // only an empty folder
        return;
    }
    const fs::path folder = target.parent_path();
    if (!s.temp.empty()) (void)platform::remove_file(folder / s.temp);
    if (s.existed) {
        if (!s.backup.empty() && present(folder / s.backup))
            (void)platform::rename_replacing(folder / s.backup, target);
    } else if (kind_of(target) == platform::PathKind::file || kind_of(target) == platform::PathKind::link) {
        (void)platform::remove_file(target);
    }
}

// Takes every step back, the last first.
void roll_back(const fs::path& destination, const std::vector<Step>& steps) {
    // The order matters for folders: after the steps "d x" and "f x/a", the file a has to go
    // first, because x is removed only when empty.
    for (auto it = steps.rbegin(); it != steps.rend(); ++it) undo(destination, *it);
}

// The new files are all in: the old ones kept aside go.
void drop_backups(const fs::path& destination, const std::vector<Step>& steps) {
    for (const Step& s : steps)
        if (s.op == 'f' && s.existed && !s.backup.empty())
            (void)platform::remove_file((destination / s.rel).parent_path() / s.backup);
}

std::string io_text(const fs::path& p, const std::error_code& ec) {
    return text_of(p) + ": " + os_error_text(ec);
}

// Puts the file `from` at `target`: written (or, staged on the same disk, moved) beside it first,
// then renamed over it with the old one kept aside. `steps` gets the step before it is taken.
std::expected<void, std::string> place_file(const fs::path& from, const fs::path& destination,
                                            const fs::path& rel, bool staged, Journal* journal,
                                            std::vector<Step>& steps) {
    const fs::path target = destination / rel;
    const auto info = platform::path_info(target, false);
    if (!info) return std::unexpected(io_text(target, info.error()));
    if (info->kind == platform::PathKind::folder)
        return std::unexpected(io_text(target, std::make_error_code(std::errc::is_a_directory)));
    // Both names are used in the target's own folder, so the renames below stay within one folder.
    // A backup name is given only when there is an old file to keep.
    Step s{'f', info->kind != platform::PathKind::missing, rel, unique_name(".tmp"), {}};
    if (s.existed) s.backup = unique_name(".old");
    // The journal comes first, then `steps`, then the disk. If the journal cannot be written,
    // nothing has changed yet; any later failure finds the step in `steps`, ready for roll_back.
    if (journal)
        if (auto e = journal->add(s)) return std::unexpected(io_text(journal->path(), e));
    steps.push_back(s);
    const fs::path folder = target.parent_path();
    const fs::path temp = folder / s.temp;
    // A source that is not staged gets an error made up here, which sends it into the copy branch
    // and leaves the original where it is. A staged file that cannot be renamed, for example from
    // another disk, takes the same branch.
    const std::error_code not_moved =
        staged ? platform::rename_replacing(from, temp) : std::make_error_code(std::errc::not_supported);
    if (not_moved) {
        if (auto e = copy_file_to(from, temp)) {
            (void)platform::remove_file(temp);
            return std::unexpected(io_text(target, e));
        }
    }
    // Between these two renames the target does not exist, and the old content is found only under
    // the backup name. A failure here is not repaired on the spot: the caller rolls back or
    // removes the whole tree.
    if (s.existed)
        if (auto e = platform::rename_replacing(target, folder / s.backup))
            return std::unexpected(io_text(target, e));
    if (auto e = platform::rename_replacing(temp, target)) return std::unexpected(io_text(target, e));
    return {};
}

// Merges the tree below `source` into `destination` (which exists), one file after another.
std::expected<void, std::string> merge_into(const fs::path& source, const fs::path& destination, bool staged,
                                            Journal* journal, std::vector<Step>& steps) {
    std::error_code ec;
    fs::recursive_directory_iterator it(source, ec), end;
    if (ec) return std::unexpected(io_text(source, ec));
    std::uint64_t placed = 0;
    for (; it != end; it.increment(ec)) {
        if (ec) return std::unexpected(io_text(source, ec));
        // An existing child folder spelled in another case is reused: for the game it is the same.
        const fs::path target = resolve_ci(destination, it->path().lexically_relative(source));
        // Taken from the resolved target, not from the source, so the journal names the path
        // really used. With an existing folder "cars", a source "Cars/a" gives "cars/a".
        const fs::path rel = target.lexically_relative(destination);
        std::error_code e2;
        if (fs::is_directory(it->symlink_status(e2))) {
            const auto kind = kind_of(target);
            // A folder that was already there gets no step, so a rollback never tries to remove
            // it.
            if (kind == platform::PathKind::folder) continue;
            if (kind != platform::PathKind::missing)
                return std::unexpected(io_text(target, std::make_error_code(std::errc::not_a_directory)));
            Step s{'d', false, rel, {}, {}};
            if (journal)
                if (auto e = journal->add(s)) return std::unexpected(io_text(journal->path(), e));
            steps.push_back(s);
            fs::create_directory(target, e2);
            if (e2) return std::unexpected(io_text(target, e2));
            continue;
        }
        // Folders do not count for the hook: `placed` goes up only after a file is in place.
        if (auto r = place_file(it->path(), destination, rel, staged, journal, steps); !r) return r;
        if (g_after_file) g_after_file(++placed);
    }
    return {};
}

// Fills `fresh` (which does not exist) with the tree: in one rename when the source may move and
// lies on the same disk, else file by file.
std::expected<void, std::string> build_fresh(const fs::path& source, const fs::path& fresh, bool staged) {
    if (staged && !platform::rename_replacing(source, fresh)) return {};
    std::error_code ec;
    fs::create_directory(fresh, ec);
    if (ec) return std::unexpected(io_text(fresh, ec));
    // Collected only because merge_into asks for them. Nothing is undone step by step here:
    // without a journal of steps, the caller removes the whole of `fresh` on failure.
    std::vector<Step> steps;
    return merge_into(source, fresh, staged, nullptr, steps);
}

void remove_tree(const fs::path& p) {
    std::error_code ec;
    fs::remove_all(p, ec);
}

} // namespace

namespace testing {
void after_each_installed_file(std::function<void(std::uint64_t)> hook) { g_after_file = std::move(hook); }
} // namespace testing

// A missing destination, or a set job.retire, leads to the whole new copy; otherwise the tree is
// merged into the existing folder. Failures come back as text with the path and the system's
// reason.
std::expected<void, std::string> copy_staged_tree(const TreeCopy& job) {
    const fs::path& dest = job.destination;
    const fs::path parent = dest.parent_path();
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return std::unexpected(io_text(parent, ec));
    const auto kind = kind_of(dest);

    if (kind == platform::PathKind::missing || job.retire) {
        // A whole new copy, built beside its place and renamed into it.
        if (kind == platform::PathKind::missing && job.staged &&
            !platform::rename_replacing(job.source, dest))
            return {};
        // It shares the destination's parent, so the last step is a rename within one folder.
        // Recovery drops a `fresh` path that has another parent.
        const fs::path fresh = parent / unique_name(".new");
        auto journal = Journal::begin(job.game, kind == platform::PathKind::missing ? Mode::New : Mode::Clean,
                                      job.name, dest, fresh);
        if (!journal) return std::unexpected(journal.error());
        auto built = build_fresh(job.source, fresh, job.staged);
        if (!built) {
            remove_tree(fresh);
            journal->discard();
            return built;
        }
        // The old copy is retired only once the new one is complete. Recovery builds on this
        // order: in a clean install, a missing destination beside an existing `fresh` means that
        // `fresh` is whole and can be renamed into place.
        if (kind != platform::PathKind::missing) {
            if (auto retired = job.retire(dest); !retired) {
                remove_tree(fresh);
                journal->discard();
                return retired;
            }
        }
        if (auto e = platform::rename_replacing(fresh, dest)) {
            // The old copy is retired and the new one complete beside it: the next start renames it.
            return std::unexpected(io_text(dest, e));
        }
        journal->discard();
        return {};
    }

    if (kind != platform::PathKind::folder)
        return std::unexpected(io_text(dest, std::make_error_code(std::errc::not_a_directory)));
    auto journal = Journal::begin(job.game, Mode::Merge, job.name, dest, {});
    if (!journal) return std::unexpected(journal.error());
    std::vector<Step> steps;
    auto merged = merge_into(job.source, dest, job.staged, &*journal, steps);
    if (!merged) {
        // The journal goes after the rollback, not before: if the rollback itself is cut short,
        // the next recovery still has the steps and can take them back again.
        roll_back(dest, steps);
        journal->discard();
        return merged;
    }
    (void)journal->committed();
    drop_backups(dest, steps);
    journal->discard();
    return {};
}

// Handles each journal on its own and returns a report for the ones it acted on. A journal that
// cannot be read is left in place without a report; one without an absolute destination is deleted
// without one.
std::vector<InterruptedInstall> recover_interrupted_installs(const fs::path& game) {
    std::vector<InterruptedInstall> out;
    const fs::path dir = game / "content" / ".vizido-journal";
    std::error_code ec;
    // The paths are gathered before the work starts, since the loop below deletes journals from
    // the same folder.
    std::vector<fs::path> journals;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().extension() == ".txt") journals.push_back(it->path());
    std::ranges::sort(journals);
    for (const fs::path& path : journals) {
        // The limit passed is 64 MiB, 67,108,864 bytes.
        auto text = platform::read_file(path, 64u << 20);
        if (!text) continue;
        std::string mode, name;
        fs::path dest, fresh;
        std::vector<Step> steps;
        bool committed = false;
        std::size_t pos = 0;
        while (pos < text->size()) {
            std::size_t nl = text->find('\n', pos);
            if (nl == std::string::npos) break; // a line cut off by the end came after its step was not taken
            const std::string_view line(text->data() + pos, nl - pos);
            pos = nl + 1;
            if (line.starts_with("mode "))
                mode = line.substr(5);
            else if (line.starts_with("name ")) {
                // unescape returns a path, so the name is turned back into its UTF-8 bytes before
                // utf8_lossy gets it.
                const std::u8string u = unescape(line.substr(5)).u8string();
                name = utf8_lossy(std::string_view(reinterpret_cast<const char*>(u.data()), u.size()));
            } else if (line.starts_with("dest "))
                dest = unescape(line.substr(5));
            else if (line.starts_with("fresh "))
                fresh = unescape(line.substr(6));
            else if (line == "commit")
                committed = true;
            else if (line.size() > 4 && (line[0] == 'f' || line[0] == 'd') && line[1] == ' ') {
                Step s;
                s.op = line[0];
                s.existed = line[2] == '1';
                // Skips the letter, the space, the digit and the tab. For a folder step "d 0",
                // tab, "x", tab, tab, the rest has its tabs at 1 and 2, which gives the path "x"
                // and two empty names.
                std::string_view rest = line.substr(4);
                const auto t1 = rest.find('\t');
                const auto t2 = t1 == std::string_view::npos ? t1 : rest.find('\t', t1 + 1);
                if (t2 == std::string_view::npos) continue;
                s.rel = unescape(rest.substr(0, t1));
                s.temp = std::string(rest.substr(t1 + 1, t2 - t1 - 1));
                s.backup = std::string(rest.substr(t2 + 1));
                // Names of our own making only: a damaged journal never leads outside the destination.
                if (s.rel.is_absolute() || text_of(s.rel.lexically_normal()).starts_with("..") ||
                    (!s.temp.empty() && !s.temp.starts_with(".vizido-")) ||
                    (!s.backup.empty() && !s.backup.starts_with(".vizido-")))
                    continue;
                steps.push_back(std::move(s));
            }
        }
        // A new copy is always a hidden sibling of its destination: anything else is not ours.
        if (!fresh.empty() &&
            (fresh.parent_path() != dest.parent_path() || !text_of(fresh.filename()).starts_with(".vizido-")))
            fresh.clear();
        if (dest.empty() || !dest.is_absolute()) {
            (void)platform::remove_file(path);
            continue;
        }
        // `restored` starts as true and becomes false only when the finished copy cannot be
        // renamed into place.
        InterruptedInstall report{name.empty() ? text_of(dest.filename()) : name, true, {}};
        const std::string quoted = "\u201C" + report.name + "\u201D";
        if (mode == "merge") {
            if (committed) {
                drop_backups(dest, steps);
                for (const Step& s : steps)
                    if (!s.temp.empty()) (void)platform::remove_file((dest / s.rel).parent_path() / s.temp);
                report.message = "The installation of " + quoted +
                                 " was cut short at its very end and has now been finished.";
            } else {
                // Also right for a last step that was logged but never taken, since undo checks
                // what is on disk.
                roll_back(dest, steps);
                report.message =
                    "The installation of " + quoted +
                    " was cut short. The copy you had before is back as it was; install it again.";
            }
        } else if (!fresh.empty() && present(fresh)) {
            // In any other case `fresh` may be half built, or the old copy is still there, so it
            // is thrown away rather than put in place.
            if (mode == "clean" && !present(dest)) {
                if (auto e = platform::rename_replacing(fresh, dest)) {
                    report.restored = false;
                    report.message = "The installation of " + quoted +
                                     " was cut short and could not be finished (" + io_text(dest, e) +
                                     "). Its new copy is in " + text_of(fresh) + ".";
                    out.push_back(std::move(report));
                    // Skips the removal of the journal at the end of the loop; that file is what
                    // makes another try possible.
                    continue; // tried again at the next start
                }
                report.message =
                    "The installation of " + quoted +
                    " was cut short after the old version was retired, and has now been finished.";
            } else {
                remove_tree(fresh);
                report.message =
                    mode == "clean"
                        ? "The installation of " + quoted +
                              " was cut short. The copy you had before is still installed; install it again."
                        : "The installation of " + quoted +
                              " was cut short before anything of it was in the game; install it again.";
            }
        } else {
            report.message =
                mode == "clean" && !present(dest)
                    ? "The installation of " + quoted +
                          " was cut short; the old version is in the Recycle Bin. Install it again."
                    : "The installation of " + quoted +
                          " was cut short before anything of it was in the game; install it again.";
        }
        (void)platform::remove_file(path);
        out.push_back(std::move(report));
    }
    fs::remove(dir, ec); // only when empty
    return out;
}

} // namespace ac::install
