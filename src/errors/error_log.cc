#include "errors/error_log.h"

#include <charconv>
#include <string_view>

#include "numbers/number_text.h"
#include "platform/failure.h"
#include "state/proc.h"

namespace scanwerk {

namespace {

// Line 1: the procedure-name list, the index of a name is its place from 1. Then the
// error-number table, ascending, ended by 999 which stands for every number without an entry.
constexpr std::string_view kProgramText =
    "los,rek_dir,rek_fsfirst_next,testread,grafik,py,zeit_term,punktzahl,sec_2_time,add_fehler,"
    "chk_reg,Reg_Key_Enter,err\n"
    "-128,Stopped\n"
    "-99,Share fehlt\n"
    "-98,LOCK Fehler\n"
    "-97,Sharing Buffer Überlauf\n"
    "-36,Resource Deadlock\n"
    "-34,Ergebnis zu groß\n"
    "-28,Device voll\n"
    "-24,Zu viele offenen Dateien\n"
    "-22,Argument falsch\n"
    "-18,Rename Fehler\n"
    "-17,File existiert schon\n"
    "-13,Zugriff nicht möglich\n"
    "-12,Speicher voll\n"
    "-11,No more processes\n"
    "-10,No child processes\n"
    "-9,File Nummer falsch\n"
    "-8,Exec Format falsch\n"
    "-7,Argument Liste zu lang\n"
    "-2,Datei/Directory nicht gefunden\n"
    "-1,Function unzulässig\n"
    "0,Error 000\n"
    "1,Division durch Null\n"
    "2,Überlauf\n"
    "3,Wertebereich\n"
    "4,Negative Wurzel\n"
    "5,SINGLE{} Überlauf\n"
    "7,Redimension\n"
    "8,Feld nicht eindimensional\n"
    "9,Feldindex zu groß\n"
    "10,DIM zu groß\n"
    "11,Falsche Anzahl Dimensionen\n"
    "13,String zu lang\n"
    "14,Ausdruck zu komplex\n"
    "20,Feld zu klein\n"
    "21,Falsche File#\n"
    "22,File schon geöffnet\n"
    "23,OPEN-Modus falsch\n"
    "24,File nicht geöffnet\n"
    "29,Polygon zu komplex\n"
    "30,ArrTypeErr\n"
    "31,TYPE Redefinition\n"
    "32,TYPE undefiniert\n"
    "33,TYPE passt nicht\n"
    "34,Element Redefinition\n"
    "35,Feld zu groß\n"
    "40,Procedure undefiniert\n"
    "41,Parameter passt nicht\n"
    "42,Zu viele Parameter\n"
    "43,Zu wenig Parameter\n"
    "44,MatrixErr\n"
    "45,Bereichsfehler (BOUND)\n"
    "46,DATA-Ende erreicht\n"
    "47,DATA nicht numerisch\n"
    "48,Falsche Fenster-Nummer\n"
    "49,Fenster nicht geöffnet\n"
    "52,Matrix nicht quadratisch\n"
    "53,Matrixprodukt nicht definiert\n"
    "56,Nicht in Procedure oder FOR-Schleife\n"
    "57,LPT Fehler\n"
    "58,COM Fehler\n"
    "59,Illegale Laufwerksnummer\n"
    "60,PUT-String-Fehler\n"
    "62,Dateiende erreicht\n"
    "63,DLL-Function undefiniert\n"
    "64,DLL-Library nicht gefunden\n"
    "65,DLL-Parameter Fehler\n"
    "66,Max. 10 SaveDC/RestoreDC\n"
    "67,Kann Clipboard nicht öffnen\n"
    "68,Clipboard Format nicht verfügbar\n"
    "77,PEEK/POKE/CALL Adresse falsch\n"
    "78,Meta File Fehler\n"
    "79,Old Feature ON/ERROR - RESUME Ersetzen durch TRY + CATCH\n"
    "80,CallBack Fehler\n"
    "81,PLAY: MMSystem fehlt\n"
    "88,BSAVE/BLOAD Fehler\n"
    "89,Fehlerhaftes GOTO\n"
    "90,Random IO-Fehler\n"
    "99,Stack Überlauf\n"
    "100,FUNCTION undefiniert\n"
    "124,ENDFUNC erreicht\n"
    "126,Load Error\n"
    "127,Math Error\n"
    "999,Unbekannte Fehler-Nr.\n";

// Reads the program text item by item: an item ends at the next comma or LF, which is passed
// over. Reading past the end fails with 46, a number item that is no number with 47.
class TableReader {
 public:
  explicit TableReader(std::size_t position) : position_(position) {}

  std::string_view next_item() {
    if (position_ >= kProgramText.size()) raise_failure(46);
    std::size_t end = kProgramText.find_first_of(",\n", position_);
    if (end == std::string_view::npos) end = kProgramText.size();
    std::string_view item = kProgramText.substr(position_, end - position_);
    position_ = end + 1;
    return item;
  }

  std::int32_t next_number() {
    std::string_view item = next_item();
    std::int32_t value = 0;
    auto [ptr, ec] = std::from_chars(item.data(), item.data() + item.size(), value);
    if (ec != std::errc() || ptr != item.data() + item.size() || item.empty()) raise_failure(47);
    return value;
  }

  // Moves to the start of the next line.
  void skip_line() {
    std::size_t end = kProgramText.find('\n', position_);
    position_ = end == std::string_view::npos ? kProgramText.size() : end + 1;
  }

 private:
  std::size_t position_;
};

constexpr std::int32_t kUnknownNumber = 999;
constexpr std::int16_t kProcedureCount = 13;

}  // namespace

const std::string& program_text() {
  static const std::string text(kProgramText);
  return text;
}

void add_fehler(RunState& state, const std::string& text) {
  add_fehler(state, text, EntryFacts{});
}

void add_fehler(RunState& state, const std::string& text, const EntryFacts& facts) {
  ProcScope scope(state, Proc::add_fehler);
  ErrorState& errors = state.errors;
  ++errors.error_count;
  const std::string number = int_text(errors.error_count);
  const std::size_t entry_bytes = number.size() + 2 + text.size() + 2;
  state.services.desk.entry_logged(number + ". " + text);
  if (state.recorder != nullptr)
    state.recorder->entry_logged(state, errors.error_count, text, facts);
  // Past its limit the log keeps its first entries whole and counts the rest; once an entry was
  // not kept, no later one is, so that the kept entries stay the run's first ones in order.
  if (errors.entries_not_kept > 0 || errors.error_log.size() + entry_bytes > kErrorLogLimitBytes) {
    ++errors.entries_not_kept;
  } else {
    errors.error_log += number;
    errors.error_log += ". ";
    errors.error_log += text;
    errors.error_log += kCrLf;
  }
  state.services.desk.tone(220, 1);
}

std::string error_log_text(RunState& state) {
  const ErrorState& errors = state.errors;
  if (errors.entries_not_kept == 0) return errors.error_log;
  const double not_kept = static_cast<double>(errors.entries_not_kept);
  return errors.error_log + "... und " + punktzahl(state, not_kept) +
         (errors.entries_not_kept == 1 ? " weiterer Fehler" : " weitere Fehler") + kCrLf;
}

std::string err(RunState& state, std::int32_t number) {
  ProcScope scope(state, Proc::err);
  return error_text(number);
}

std::string error_text(std::int32_t number) {
  // The program's own number beyond the table.
  if (number == kContentChangedError) return "Inhalt verändert";
  TableReader reader(0);
  reader.skip_line();
  for (;;) {
    const std::int32_t entry = reader.next_number();
    std::string_view text = reader.next_item();
    if (entry == number || entry == kUnknownNumber) return std::string(text);
  }
}

std::string procedure_name(std::int16_t index) {
  // Outside the list (no procedure registered) there is no name.
  if (index < 1 || index > kProcedureCount) return std::string();
  TableReader reader(0);
  std::string_view name;
  for (std::int16_t i = 0; i < index; ++i) name = reader.next_item();
  return std::string(name);
}

}  // namespace scanwerk
