// publish <client-dir> <server-root> [options]: see kUsage
// publish keygen <private.pem> <public.pem>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <string>

#include "FileOps.h"
#include "Publish.h"
#include "Sign.h"

namespace {

// Printed through fputs or a %s argument, never as a format string itself, so a percent sign in
// the text would do no harm.
const char kUsage[] =
    "usage: publish <client-dir> <server-root> [--critical GLOB]... [--once GLOB]...\n"
    "               [--self FILE [--self-name NAME] [--self-drops-keys]] [--php FILE] [--jobs N]\n"
    "               [--sign KEY]... [--expires DAYS] [--unsigned] [--no-store | --prune [N]]\n"
    "               [--deployment-name NAME] [--next-key PUBLIC.pem]...\n"
    "       publish keygen <private.pem> <public.pem>\n"
    "Writes <server-root>/<path>.bz2 for every file of the client folder, download.php and, last,\n"
    "files.xml. Run again over the same root, it keeps the timestamp of unchanged files (and their .bz2\n"
    "while it is still the one it made) and removes the .bz2 of files that are gone. The server root must\n"
    "be empty, new, or written by publish; one run at a time.\n"
    "GLOB is a shell pattern matched against the path relative to the client folder with \"/\"\n"
    "separators; \"*\" also matches \"/\" (data/* covers the whole data folder).\n"
    "  --critical GLOB  the launcher always checks these files by content (MD5), also in a quick check,\n"
    "                   and repairs them when they differ: for files the game cannot run without.\n"
    "  --once GLOB      the launcher only installs these files when they are missing and never\n"
    "                   overwrites them afterwards: for files players change (settings).\n"
    "  --self FILE      the new launcher. It is published under the name players' launchers have: the\n"
    "                   file name packsmith make wrote it under (recorded in its bundle), or NAME given\n"
    "                   with --self-name; never under FILE's own name.\n"
    "  --self-drops-keys  with --sign, publish a --self launcher that carries none of the signing keys\n"
    "                   (players' launchers then stop checking signatures).\n"
    "  --sign KEY       (an Ed25519 private key in PEM, repeatable) signs files.xml into files.xml.sig and\n"
    "                   adds a SHA-256 to every entry; the list then expires after --expires DAYS (a whole\n"
    "                   number, 1 to 3650, default 30): publish again before that.\n"
    "  --unsigned       publish unsigned into a root whose list was signed (launchers that carry a\n"
    "                   manifest key refuse every list until a signed one comes).\n"
    "  --deployment-name NAME  with --sign, binds the list to the launchers packsmith gave that name.\n"
    "  --next-key PUBLIC.pem   with --sign (repeatable): keys launchers trust from then on (rotation).\n"
    "keygen writes a new key pair (private key mode 600, never overwritten).\n"
    "Beside the .bz2 files it writes the chunk store (store/: packs of zstd chunks and an index that\n"
    "files.xml names), compressing only chunks no recent publish made; --no-store leaves it out.\n"
    "--prune [N] then removes the store objects none of the last N publishes needs (default and\n"
    "least 2: this one and the one before it, whose files.xml launchers may still hold).\n";

// There is no KiB step: 1048575 prints as "1048575 bytes", while 1572864 prints as "1.5 MiB". The
// buffer holds the longest case, 20 digits and " bytes" with the terminator, which is 27
// characters.
std::string Size(uint64_t bytes) {
  char buf[32];
  if (bytes >= (1ull << 30))
    std::snprintf(buf, sizeof buf, "%.2f GiB", static_cast<double>(bytes) / (1ull << 30));
  else if (bytes >= (1ull << 20))
    std::snprintf(buf, sizeof buf, "%.1f MiB", static_cast<double>(bytes) / (1ull << 20));
  else
    std::snprintf(buf, sizeof buf, "%llu bytes", static_cast<unsigned long long>(bytes));
  return buf;
}

// A whole decimal number; nullopt for anything else ("0.5", "-1", "3x").
std::optional<unsigned long> ParseWhole(const char* text) {
  char* end = nullptr;
  // strtoul sets errno on overflow but does not clear it on success, so an older error would
  // otherwise be taken for a failure of this call.
  errno = 0;
  const unsigned long v = std::strtoul(text, &end, 10);
  // strtoul alone is too lenient: it takes a sign or a leading space and stops quietly at the
  // first character that is no digit. For "3x" end points at the x, and for an empty text end
  // equals text. The limit of 100000 also keeps the callers' casts to unsigned from losing bits.
  if (errno != 0 || end == text || *end != '\0' || text[0] == '-' || text[0] == '+' || text[0] == ' ' || v > 100000)
    return std::nullopt;
  return v;
}

// The value of an option that takes a whole number, or exit 2 saying so.
unsigned long WholeOption(const std::string& option, const char* text, const char* what) {
  const auto v = ParseWhole(text);
  if (!v) {
    std::fprintf(stderr, "publish: %s takes %s, not \"%s\"\n", option.c_str(), what, text);
    std::exit(2);
  }
  return *v;
}

// A whole decimal number from 2 to 100000; 0 (refused with the rule) for anything else.
unsigned ParseCount(const char* text) {
  const auto v = ParseWhole(text);
  // Folds malformed and too small counts into one value, so that main needs a single check after
  // parsing: "5" gives 5, while "1" and "3x" both give 0.
  return v && *v >= 2 ? static_cast<unsigned>(*v) : 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Decided before any option is parsed, and only for the first argument. RunKeygen gets what
  // follows the word, which is an empty list when nothing does.
  if (argc >= 2 && std::strcmp(argv[1], "keygen") == 0) return RunKeygen({argv + 2, argv + argc});
  PublishOptions o;
  int positional = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Takes the next argument and moves i past it, so the loop does not see it again. Call it at
    // most once per option. It does not look at the text: in "--php --jobs" the value of --php is
    // "--jobs".
    auto value = [&]() -> const char* {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "publish: %s needs a value\n%s", a.c_str(), kUsage);
        std::exit(2);
      }
      return argv[++i];
    };
    // Options that append may be repeated; for those that assign, the last one given wins.
    if (a == "--critical") o.critical.push_back(value());
    else if (a == "--once") o.once.push_back(value());
    else if (a == "--self") o.self = value();
    else if (a == "--self-name") o.selfName = value();
    else if (a == "--self-drops-keys") o.selfDropsKeys = true;
    else if (a == "--unsigned") o.allowUnsigned = true;
    else if (a == "--php") o.php = value();
    else if (a == "--jobs") o.jobs = static_cast<unsigned>(WholeOption(a, value(), "a whole number of threads"));
    else if (a == "--sign") o.signKeys.emplace_back(value());
    else if (a == "--expires")
      // Whole days: a list that lives for hours locks players out at the
      // first publish job that is late.
      o.expiresDays = static_cast<unsigned>(WholeOption(a, value(), "a whole number of days (1 to 3650)"));
    else if (a == "--deployment-name") o.deploymentName = value();
    else if (a == "--next-key") o.nextKeys.emplace_back(value());
    else if (a == "--no-store") o.store = false;
    else if (a == "--prune") {
      // The count is optional, so value() does not fit here. The default is set first, and the
      // next argument is taken only when it starts with a digit: "--prune 5" keeps 5, while
      // "--prune --jobs 4" keeps 2 and leaves --jobs to the loop. "3x" is taken too, becomes 0 and
      // is refused after the loop. A folder name that starts with a digit must therefore not
      // directly follow a bare --prune.
      o.prune = 2;
      if (i + 1 < argc && argv[i + 1][0] >= '0' && argv[i + 1][0] <= '9') o.prune = ParseCount(argv[++i]);
    }
    else if (a == "-h" || a == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (a.starts_with("--")) {
      std::fprintf(stderr, "publish: unknown option %s\n%s", a.c_str(), kUsage);
      return 2;
    } else if (positional == 0) {
      // Folders may stand before, between or after the options; only their order among themselves
      // counts.
      o.client = a;
      ++positional;
    } else if (positional == 1) {
      o.root = a;
      ++positional;
    } else {
      std::fprintf(stderr, "publish: too many arguments\n%s", kUsage);
      return 2;
    }
  }
  // Combinations are checked after the loop, so the order of the options does not matter. Wrong
  // usage exits with 2, a publish that failed with 1.
  if (o.allowUnsigned && !o.signKeys.empty()) {
    std::fprintf(stderr, "publish: --unsigned and --sign exclude each other\n");
    return 2;
  }
  if ((o.selfName || o.selfDropsKeys) && !o.self) {
    std::fprintf(stderr, "publish: --self-name and --self-drops-keys go with --self\n");
    return 2;
  }
  // An unset prune means no pruning and passes; a set value below 2 can only be the 0 that
  // ParseCount gives for a refused count.
  if (o.prune && *o.prune < 2) {
    std::fprintf(stderr, "publish: --prune keeps at least 2 publishes (this one and the one before it)\n");
    return 2;
  }
  if (!o.store && o.prune) {
    std::fprintf(stderr, "publish: --prune works on the chunk store, which --no-store leaves out\n");
    return 2;
  }
  // A third folder was already refused in the loop, so this catches none or one.
  if (positional != 2) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  // PublishError derives from std::runtime_error, so the handler below reports it along with
  // standard library exceptions, as one line on stderr.
  try {
    const PublishSummary s = Publish(o);
    // Stays empty when nothing was compressed again, so the summary line can always print it.
    const std::string remade = s.remade ? "; " + std::to_string(s.remade) + " unchanged files compressed again" : "";
    std::printf("publish: %zu files, %s of content, %s compressed; %zu changed, %zu unchanged, %zu removed%s%s\n",
                s.files, Size(s.contentBytes).c_str(), Size(s.compressedBytes).c_str(), s.changed, s.unchanged,
                s.removed, remade.c_str(), s.phpCopied ? "" : "; download.php not found, not copied (use --php FILE)");
    // The text built for the pruned part is a temporary that lives until the printf call is over,
    // so its c_str() stays valid as an argument. It must not be moved into a pointer variable
    // before the call.
    if (o.store)
      std::printf("publish: chunk store: %zu chunks, %zu new in %s of packs%s\n", s.storeChunks, s.storeNewChunks,
                  Size(s.storeNewBytes).c_str(),
                  o.prune ? ("; pruned " + std::to_string(s.prunedPacks) + " packs, " + Size(s.prunedBytes)).c_str() : "");
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "publish: %s\n", e.what());
    return 1;
  }
}
