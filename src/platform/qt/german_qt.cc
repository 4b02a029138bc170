#include "platform/qt/german_qt.h"

#include <QLibraryInfo>
#include <cstring>

namespace scanwerk {

bool german_messages(const char* lc_all, const char* lc_messages, const char* lang) {
  for (const char* value : {lc_all, lc_messages, lang}) {
    if (value == nullptr || *value == '\0') continue;
    // "de" alone or followed by the territory, codeset or modifier; not "dev" or "den".
    return std::strncmp(value, "de", 2) == 0 &&
           (value[2] == '\0' || value[2] == '_' || value[2] == '.' || value[2] == '@');
  }
  return false;
}

bool load_german_qt(QTranslator& translator) {
  return translator.load(QStringLiteral("qtbase_de"),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath));
}

QString german_button_text(const QTranslator& german, const char* source_text) {
  // Qt takes the standard buttons' texts from this context.
  const QString translated = german.translate("QPlatformTheme", source_text);
  if (!translated.isEmpty()) return translated;
  if (std::strcmp(source_text, "Cancel") == 0) return QStringLiteral("&Abbrechen");
  return QString::fromUtf8(source_text);
}

}  // namespace scanwerk
