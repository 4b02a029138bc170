// Qt's own texts in German: the labels and buttons of the folder dialog and of the message
// boxes come from Qt, the program's texts around them are German.
#pragma once

#include <QString>
#include <QTranslator>

namespace scanwerk {

// Whether the user's locale asks for German messages: the first of LC_ALL, LC_MESSAGES and LANG
// that is set and not empty names a German locale ("de", "de_DE.UTF-8", "de_AT@euro" ...).
// Any argument may be null.
bool german_messages(const char* lc_all, const char* lc_messages, const char* lang);

// Loads Qt's German translation (qtbase_de.qm from Debian's qt6-translations-l10n, where Qt
// looks for its translations). False when it is not installed.
bool load_german_qt(QTranslator& translator);

// The German text of a message-box button ("OK" or "Cancel" in Qt's source texts): Qt's own
// German translation where `german` holds one, else the program's own word. Never English, in
// any locale: the boxes are German.
QString german_button_text(const QTranslator& german, const char* source_text);

}  // namespace scanwerk
