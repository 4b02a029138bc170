// The text of `scanwerk --help`: German, with an English part. It says what the manual pages
// (resources/man/) say at more length; keep the three in step.
#pragma once

#include "run/settings.h"  // SCANWERK_MAINTAINER_DEFAULT

namespace scanwerk {

// Holds the whole help as one string: the compiler joins the adjacent literals, so each line needs
// its own \n. SCANWERK_MAINTAINER_DEFAULT is joined in the same way, in the middle of a line, and
// must therefore expand to a string literal. The version in the first line and the exit numbers 0,
// 1, 2 and 130 are typed out here and do not follow the constants used elsewhere. Whoever changes
// an exit number, an environment variable or a key has to change the German part and the English
// part alike. The umlauts make the text longer in UTF-8 bytes than in characters.
inline constexpr const char* kHelpText =
    "Scanwerk V11.11.1999: jede Datei unter einem Verzeichnis testlesen\n"
    "\n"
    "Aufruf:  scanwerk [ORDNER]\n"
    "         scanwerk --help | --version\n"
    "\n"
    "Scanwerk zählt zuerst alle Verzeichnisse und Dateien unter ORDNER und liest\n"
    "dann jede Datei vollständig. Es meldet, was sich nicht auflisten, öffnen oder\n"
    "lesen ließ, zeigt den Durchsatz und legt den Bericht in die Zwischenablage\n"
    "(im Terminal: auf die Standardausgabe). Jede Taste hält den Lesedurchlauf an.\n"
    "Ohne ORDNER öffnet sich ein Dateidialog: in das Verzeichnis wechseln und einen\n"
    "beliebigen Dateinamen bestätigen (\"egal\" genügt). Wer dort die Datei scanwerk\n"
    "selbst wählt, trägt den Kontextmenüpunkt \"Testlesen\" für Verzeichnisse ein.\n"
    "\n"
    "  --help      diese Hilfe ausgeben\n"
    "  --version   die Version ausgeben\n"
    "Beides nur, wenn die ganze Befehlszeile genau so lautet; ein Verzeichnis\n"
    "dieses Namens lässt sich als ./--help testen.\n"
    "\n"
    "Umgebungsvariablen:\n"
    "  SCANWERK_MAINTAINER=ADRESSE   Empfänger des Fehlerberichts\n"
    "                                (Vorgabe: " SCANWERK_MAINTAINER_DEFAULT
    ")\n"
    "  SCANWERK_UI=desktop|terminal  Oberfläche wählen (sonst Desktop, wenn\n"
    "                                eine Anzeige erreichbar ist)\n"
    "  SCANWERK_CACHE=keep           durch den Seitencache lesen\n"
    "\n"
    "Im Terminal mit Bedienung beantworten Eingabe (OK) und Esc (Abbrechen) die\n"
    "Fragen; Strg+C hält an, ein zweites Strg+C beendet sofort. Ohne Bedienung\n"
    "(die Standardeingabe ist kein Terminal) wird nichts gefragt: jede Meldung\n"
    "gilt als mit OK beantwortet, ihr Text geht auf die Standardfehlerausgabe.\n"
    "\n"
    "Rückgabewert:\n"
    "  0      keine Fehler; auch nach abgebrochenem Dialog, nach Abbrechen nach\n"
    "         dem Zähldurchlauf und nach dem Eintragen ins Kontextmenü\n"
    "  1      Fehler wurden protokolliert\n"
    "  2      ein unerwarteter Programmfehler wurde gemeldet\n"
    "  130    ein zweites Strg+C im Terminal\n"
    "  sonst  die Fehlernummer eines Fehlers vor Beginn des Laufs\n"
    "\n"
    "Mehr dazu: man scanwerk\n"
    "\n"
    "English: Scanwerk first counts the folders and files below ORDNER (the folder),\n"
    "then reads every file completely. It logs what could not be listed, opened or\n"
    "read, shows the throughput and puts the report on the clipboard (in the\n"
    "terminal: on standard output). Any key stops the reading pass. Without ORDNER a\n"
    "file dialog opens: move into the folder and confirm any file name (\"egal\" will\n"
    "do); choosing the file scanwerk itself adds the folder menu entry \"Testlesen\".\n"
    "--help and --version count only as the whole command line (test a folder of that\n"
    "name as ./--help). Settings: SCANWERK_MAINTAINER (mail address of the error\n"
    "report), SCANWERK_UI=desktop|terminal, SCANWERK_CACHE=keep (read through the\n"
    "page cache). In an attended terminal, Enter answers OK and Esc Cancel; Ctrl+C\n"
    "stops, a second Ctrl+C ends at once. Unattended (standard input is not a\n"
    "terminal), every message is answered OK and shown on standard error. Exit\n"
    "status: 0 no errors (also after a cancelled dialog, Cancel after the counting\n"
    "pass, a registration), 1 errors were logged, 2 an unexpected program error was\n"
    "reported, 130 a second Ctrl+C, otherwise the error number of a failure before\n"
    "the run started. See: man scanwerk\n";

}  // namespace scanwerk
