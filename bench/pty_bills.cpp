// The pseudo-terminal benchmark's billing files: one generator of lines,
// from which both the files (NAME.BLL in code page 437, NAME.TXT in UTF-8)
// and the model of their first bills are made, so that what the benchmark
// expects on a screen is what the file holds. Lines are code page 437 bytes
// without CR LF, counted from 0 in the file; columns are byte positions in
// a line.
#include "bench/pty_bills.h"

#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <initializer_list>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string_view>

#include "bench/bench_random.h"
#include "platform/runtime/cp437.h"

namespace pty_bills {
namespace {

// Bumped whenever the lines below change, so that files made by an older
// generator are made again.
constexpr int GeneratorVersion = 2;

constexpr int FrameInterior = 70;  // between the double frame's sides
constexpr int TextWidth = 44;      // the item table's text column

// Code page 437 bytes of text written in Unicode; a character the code page
// lacks would be a fault in the tables below.
std::string Cp437(std::u32string_view text) {
  std::string bytes;
  for (char32_t c : text) {
    std::uint8_t ch = 0;
    if (!Cp437FromUnicode(c, ch)) throw std::logic_error("a character outside code page 437");
    bytes.push_back(static_cast<char>(ch));
  }
  return bytes;
}

std::string Repeat(std::u32string_view piece, int n) {
  std::string one = Cp437(piece), all;
  for (int i = 0; i < n; ++i) all += one;
  return all;
}

// text cut or filled with blanks to width bytes.
std::string Fit(std::string text, int width) {
  text.resize(static_cast<std::size_t>(width), ' ');
  return text;
}

// Texts written in Unicode and held in code page 437, one of which is picked at random.
class Choices {
 public:
  Choices(std::initializer_list<std::u32string_view> texts) {
    for (std::u32string_view text : texts) texts_.push_back(Cp437(text));
  }
  const std::string& Pick(BenchRandom& random) const {
    return texts_[random.Below(static_cast<std::uint32_t>(texts_.size()))];
  }

 private:
  std::vector<std::string> texts_;
};

const Choices& Names() {
  static const Choices names{
      U"José Peña Muñoz", U"Renée Lefèvre", U"Jürgen Groß",         U"François Bénard",
      U"Åsa Ångström",    U"Zoë Brontë",    U"Chloé Çelik",         U"Märta Öberg",
      U"Inès Besançon",   U"Gaël Piñeiro",  U"Aimée Rousseau-Dubé", U"Björn Müller",
      U"Hélène Côté",     U"Joël Noël",     U"Ñico Ibáñez",         U"Æsa Dæhlie"};
  return names;
}

const Choices& Streets() {
  static const Choices streets{U"12 Königstraße, München",
                               U"4 rue de l'Église, Besançon",
                               U"88 Calle Mayor, Logroño",
                               U"3 Göteborgsvägen, Malmö",
                               U"27 Grüner Weg, Düsseldorf",
                               U"9 place du Marché, Orléans",
                               U"150 Avenida Júlio Cortázar, Córdoba",
                               U"6 Brückenstraße, Zürich"};
  return streets;
}

const Choices& Items() {
  static const Choices items{U"Énergie active, tarif de base",
                             U"Netzentgelt für Zähler Nr. 4471",
                             U"Grundgebühr ½ Monat",
                             U"Consumo eléctrico, período único",
                             U"Wärme 12,5 m² à 0,98 £",
                             U"Café-Abonnement (Büro)",
                             U"Réduction de fidélité ±2%",
                             U"Messung 18°C bis 21°C",
                             U"Service après-vente",
                             U"Kilowattstunden α-Tarif",
                             U"Taxe communale ¼",
                             U"Zählermiete Ökostrom"};
  return items;
}

// A plain comment line of varying length, as the billing system prints
// between the table's rows.
std::string CommentLine(BenchRandom& random) {
  static const char Text[] =
      "METER READING PREVIOUS 012345 PRESENT 013579 KWH 0001234.5 CHARGES 00045.10 TAX 00003.20 "
      "ESTIMATED READING NEXT 02-01-27 ";
  const std::uint32_t length = random.Between(10, 70);
  return "   " + std::string(Text + random.Between(0, 30), length);
}

std::string Amount(BenchRandom& random) {
  char text[32];
  std::snprintf(text, sizeof text, "%9u.%02u", random.Below(100000), random.Below(100));
  return text;
}

std::string Framed(const std::string& content) {
  return "   " + Cp437(U"║") + " " + Fit(content, FrameInterior - 2) + " " + Cp437(U"║");
}

std::string TableRule(std::u32string_view left, std::u32string_view cross,
                      std::u32string_view right) {
  return "   " + Cp437(left) + Repeat(U"─", 6) + Cp437(cross) + Repeat(U"─", TextWidth + 2) +
         Cp437(cross) + Repeat(U"─", 14) + Cp437(right);
}

std::string AccountText(std::size_t bill) {
  char text[64];
  std::snprintf(text, sizeof text, "ACCOUNT %07zu REFERENCE %07zu", bill + 1,
                (bill * 7919 + 17) % 10000000);
  return text;
}

// The random numbers' start for the file of that name (FNV-1a): files of
// one shape but another name hold other lines.
std::uint64_t SeedOf(const std::string& name) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (char c : name) hash = (hash ^ static_cast<std::uint8_t>(c)) * 0x100000001b3ULL;
  return hash;
}

// Lines one after another, bill by bill, the same for every run of a shape.
class LineMaker {
 public:
  explicit LineMaker(const Shape& shape) : shape_(shape), random_(SeedOf(shape.name)) {}

  // The next line into `line` and whether it opens a bill; false after the last.
  bool Next(std::string& line, bool& opensBill) {
    if (row_ == lines_) {
      if (ended_) return false;
      const bool more = shape_.bills > 0 ? bill_ < shape_.bills : written_ < shape_.bytes;
      if (!more) {
        ended_ = true;
        line = std::string("\0   END OF RUN", 14);
        opensBill = true;
        return true;
      }
      lines_ =
          static_cast<std::int64_t>(random_.Between(static_cast<std::uint32_t>(shape_.minLines),
                                                    static_cast<std::uint32_t>(shape_.maxLines)));
      row_ = 0;
      ++bill_;
    }
    opensBill = row_ == 0;
    line = BillLine(static_cast<std::size_t>(bill_ - 1), row_++, lines_);
    written_ += static_cast<std::int64_t>(line.size()) + 2;
    return true;
  }

 private:
  // Row k of a bill of n lines.
  std::string BillLine(std::size_t bill, std::int64_t k, std::int64_t n) {
    char number[32];
    switch (k) {
      case 0: {
        std::snprintf(number, sizeof number, "BILL %07zu", bill + 1);
        const std::string marker =
            random_.Below(2) == 0 ? std::string("\f\0", 2) : std::string(1, '\0');
        return marker + Fit("   VORT UTILITIES", 75 - 12) + number;
      }
      case 1: return "   " + Cp437(U"╔") + Repeat(U"═", FrameInterior) + Cp437(U"╗");
      case 2: return Framed(AccountText(bill));
      case 3: return Framed(Names().Pick(random_));
      case 4: return Framed(Streets().Pick(random_));
      case 5: return "   " + Cp437(U"╚") + Repeat(U"═", FrameInterior) + Cp437(U"╝");
      case 6: return "";
      case 7: return TableRule(U"┌", U"┬", U"┐");
      default: break;
    }
    if (k == n - 4) return TableRule(U"└", U"┴", U"┘");
    if (k == n - 3)
      return "   TOTAL DUE " + Amount(random_) + " " + Cp437(U"£") + "   DUE 12-01-27";
    if (k == n - 2) return "";
    if (k == n - 1) return "   " + Cp437(U"Thank you · Merci · Danke schön · ¡Gracias!");
    switch (random_.Below(10)) {
      case 0: return "";
      case 1: return TableRule(U"├", U"┼", U"┤");
      case 2: return CommentLine(random_);
      default: break;
    }
    std::snprintf(number, sizeof number, "%04u", random_.Below(10000));
    const std::string bar = Cp437(U"│");
    return "   " + bar + " " + number + " " + bar + " " +
           Fit(Items().Pick(random_), TextWidth) + " " + bar + " " +
           Fit(Amount(random_), 12) + " " + bar;
  }

  Shape shape_;
  BenchRandom random_;
  std::int64_t bill_ = 0, row_ = 0, lines_ = 0, written_ = 0;
  bool ended_ = false;
};

std::string StampOf(const Shape& shape) {
  std::ostringstream stamp;
  stamp << "version " << GeneratorVersion << " lines " << shape.minLines << "-" << shape.maxLines
        << " bills " << shape.bills << " bytes " << shape.bytes << "\n";
  return stamp.str();
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A file written under a temporary name and renamed when complete.
class Output {
 public:
  explicit Output(std::string path) : path_(std::move(path)), temporary_(path_ + ".part") {
    file_ = std::fopen(temporary_.c_str(), "wb");
    if (file_ == nullptr) throw std::runtime_error("cannot write " + temporary_);
  }
  ~Output() {
    if (file_ != nullptr) std::fclose(file_);
  }
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  void Add(const std::string& line) {
    chunk_ += line;
    chunk_ += "\r\n";
    if (chunk_.size() >= (1u << 20)) Flush();
  }

  void Finish() {
    Flush();
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    if (!closed || std::rename(temporary_.c_str(), path_.c_str()) != 0)
      throw std::runtime_error("cannot write " + path_);
  }

 private:
  void Flush() {
    if (std::fwrite(chunk_.data(), 1, chunk_.size(), file_) != chunk_.size()) {
      throw std::runtime_error("cannot write " + temporary_);
    }
    chunk_.clear();
  }

  std::string path_, temporary_, chunk_;
  std::FILE* file_ = nullptr;
};

}  // namespace

std::int64_t Model::BillEnd(std::size_t b) const {
  if (b + 1 < billStarts.size()) return billStarts[b + 1];
  return cut ? std::numeric_limits<std::int64_t>::max() : static_cast<std::int64_t>(lines.size());
}

std::int64_t Model::AccountLine(std::size_t b) const { return billStarts[b] + 2; }

Model ModelOf(const Shape& shape, std::int64_t bills, std::int64_t maxLines) {
  Model model;
  LineMaker maker(shape);
  std::string line;
  bool opensBill = false;
  while (maker.Next(line, opensBill)) {
    if (opensBill) {
      if (static_cast<std::int64_t>(model.billStarts.size()) == bills ||
          static_cast<std::int64_t>(model.lines.size()) >= maxLines) {
        break;
      }
      model.billStarts.push_back(static_cast<std::int64_t>(model.lines.size()));
    } else if (static_cast<std::int64_t>(model.lines.size()) >= maxLines) {
      model.cut = true;
      break;
    }
    model.lines.push_back(line);
  }
  return model;
}

void MakeFiles(const Shape& shape, const std::string& folder) {
  const std::string base = folder + "/" + shape.name;
  const std::string stampPath = base + ".stamp";
  struct stat st;
  if (ReadAll(stampPath) == StampOf(shape) && stat((base + ".BLL").c_str(), &st) == 0 &&
      stat((base + ".TXT").c_str(), &st) == 0) {
    return;
  }
  std::fprintf(stderr, "pty_bench: making %s.BLL and %s.TXT ...\n", base.c_str(), base.c_str());
  std::remove(stampPath.c_str());
  Output cp437(base + ".BLL"), utf8(base + ".TXT");
  LineMaker maker(shape);
  std::string line;
  bool opensBill = false;
  while (maker.Next(line, opensBill)) {
    cp437.Add(line);
    utf8.Add(Utf8Of(line));
  }
  cp437.Finish();
  utf8.Finish();
  std::ofstream(stampPath) << StampOf(shape);
}

std::string FindText(std::size_t b) { return AccountText(b).substr(0, 30); }

std::string Utf8Of(const std::string& line) {
  std::string out;
  out.reserve(line.size() * 2);
  for (char c : line) {
    const auto ch = static_cast<std::uint8_t>(c);
    if (ch < 128) {
      out.push_back(c);
    } else {
      AppendUtf8(out, UnicodeFromCp437(ch));
    }
  }
  return out;
}

}  // namespace pty_bills
