/*
 * Holds the German help texts and the text search over them. Each topic function assembles one
 * topic with topic() and section(), and build() puts the results in order. The first call of
 * topics() builds the whole list and keeps it for the rest of the run. filter() works on whichever
 * list it is given, asks matches() about each topic and returns the hits as copies that keep their
 * order and their ids. Apart from that one constant list there is no shared state.
 */
#include "Help/HelpContent.hpp"

namespace orrin::HelpContent {

namespace {

// Heading, body and bullets are UTF-8 literals, as umlauts, German quotation marks and dashes
// occur throughout; read as Latin-1, "ü" would come out as two characters. Neighbouring literals
// without a comma are one string to the compiler, which is how long sentences are wrapped here. A
// comma ends a bullet, so a missing one silently fuses two bullets, and each wrapped piece needs
// its own trailing space to keep words apart.
HelpSection section(const char* heading, const char* body, std::initializer_list<const char*> bullets = {}) {
  // The members are filled by position, so their order in HelpSection matters. The two empty
  // braces leave the remaining members empty, and the bullets are appended afterwards.
  HelpSection result{QString::fromUtf8(heading), QString::fromUtf8(body), {}, {}};
  for (const char* bullet : bullets) result.bullets << QString::fromUtf8(bullet);
  return result;
}

// Takes the sections by value and moves them on, so the list written in braces at the call is not
// copied a second time. The title is decoded as UTF-8 because titles such as "Löschfreigaben" have
// umlauts; the symbol names used here are plain ASCII, for which Latin-1 gives the same result.
HelpTopic topic(const char* title, const char* symbol, QList<HelpSection> sections) {
  // Every call draws a new random id, so calling a topic function twice gives two topics that look
  // alike but have different ids. Ids stay stable only because topics() keeps the first build.
  // They differ from one run of the program to the next and so cannot serve as stored references.
  return {QUuid::createUuid(), QString::fromUtf8(title), QString::fromLatin1(symbol), std::move(sections)};
}

// The second section lists seven sidebar areas and then the status bar, in the order the text
// calls the path of the photos. The third promises five steps, and its bullets carry their own
// "1." to "5."; nothing numbers them automatically, so inserting a step means renumbering the rest
// and changing the heading. The last section shows how literals join: six of them form four
// bullets, because the one about deletion spans three. The 30-day limit in step five is also
// stated in archive() and backup().
HelpTopic firstSteps() {
  return topic("Erste Schritte", "sparkles", {
    section("Wozu Tessaro Ambrelon da ist",
            "Ambrelon sammelt deine Fotos und Videos aus Apple Fotos, OneDrive, NAS-Ordnern, externen Festplatten und "
            "Google-Takeout-Exporten, vergleicht sie per Prüfsumme mit deinem Archiv, bringt fehlende Originale sicher "
            "dorthin und hält eine zweite, geprüfte Kopie auf einem anderen Gerät. Oberster Grundsatz: Originale werden "
            "nie verändert, überschrieben oder automatisch gelöscht."),
    section("Der Aufbau des Fensters", "Die Seitenleiste folgt dem Weg deiner Fotos:", {
      "Dashboard – Fotos, Videos, Zustand von Archiv und Backup, laufende Aufgaben, Fehler und Warnungen.",
      "Quellen – woher die Fotos kommen: Übersicht, Apple Fotos und Import.",
      "Archiv – der zentrale Speicher: Platz, Integrität, Qualität, Duplikate und Löschfreigaben.",
      "Backup – die zweite Kopie des Archivs: prüfen, auffüllen, wiederherstellen.",
      "Suche – alle Inhalte mit Filtern nach Zeitraum, Typ, Quelle, Archiv- und Backup-Zustand.",
      "Assistent – Fragen zu deinem Archiv, lokal beantwortet.",
      "Einstellungen – Analyse, Softwareupdate, Datenbank und Protokoll.",
      "Unten zeigt die Statusleiste laufende Aufgaben mit Fortschritt und „Abbrechen“ sowie die letzte Meldung.",
    }),
    section("In fünf Schritten zum geprüften Archiv", "", {
      "1. Archiv festlegen: „NAS als Archiv“ oder „Externe Festplatte als Archiv“, danach „Scannen“.",
      "2. Quellen hinzufügen und scannen (für Apple Fotos „Apple Fotos verbinden“).",
      "3. Importieren: Quelle wählen, Vorschau prüfen, „Importieren“.",
      "4. Ein Backup auf einem anderen Gerät hinzufügen und auffüllen.",
      "5. Regelmäßig die Integrität von Archiv und Backup prüfen – das Dashboard warnt nach 30 Tagen.",
    }),
    section("Was Ambrelon nie tut", "", {
      "Keine Datei in einer Quelle wird verändert, verschoben oder gelöscht – Quellen werden nur gelesen.",
      "Keine vorhandene Datei in Archiv oder Backup wird überschrieben.",
      "Nichts wird automatisch gelöscht: Löschen gibt es nur über die Löschfreigaben. Es ist ab Werk ausgeschaltet "
      "und geschieht erst, wenn du es unter „Löschfreigaben“ einschaltest und jede Anfrage freigibst – und nur, "
      "solange geprüfte Kopien auf zwei getrennten Geräten liegen.",
      "Keine Fotos oder Metadaten gehen an fremde Dienste.",
    }),
  });
}

// Several figures here are fixed text and have to follow the program by hand. The space rule is
// the need plus 5 %: an import of 200 GB asks for 210 GB free. The folder rule is year and month,
// so a photo taken in July 2024 belongs in "2024/07", and one without a usable date in
// "Unsortiert", a name that import() and glossary() use too. The text also promises that existing
// folder structures stay as they are, which matters to anyone changing the layout of the archive.
HelpTopic archive() {
  return topic("Archiv", "externaldrive.connected.to.line.below", {
    section("Was das Archiv ist",
            "Das Archiv ist der eine dauerhafte Ort deines Fotoarchivs: eine NAS-Freigabe über SMB oder ein Ordner auf "
            "einer externen Festplatte. Fehlende Originale werden dorthin importiert, und jede Quelle wird mit ihm "
            "verglichen. Es gibt genau ein Archiv, und es ist keine Quelle."),
    section("Archiv festlegen", "Bereich „Archiv“:", {
      "„NAS als Archiv“: Verbinde die Freigabe zuerst im Dateimanager und wähle dann den Ordner. Die Zugangsdaten "
      "verwaltet das System beim Einbinden; Ambrelon speichert keine Passwörter.",
      "„Externe Festplatte als Archiv“: Festplatte anschließen und den Ordner wählen.",
      "Danach „Scannen“, um zu erfassen und zu prüfen, was schon im Archiv liegt.",
    }),
    section("Übersicht", "", {
      "Freier Platz und der Platz, den die Dateien des Archivs belegen. Jeder Import und jede Wiederherstellung "
      "prüft vorher, ob Platz für den Bedarf plus 5 % frei ist.",
      "Anzahl der archivierten Dateien, der Dateien ohne Prüfsumme, der beschädigten, der veränderten und der "
      "nicht mehr gefundenen Dateien, jeweils mit Liste.",
      "Die letzte Prüfung (vollständiger Scan oder Integritätsprüfung). Prüfe die Integrität mindestens alle 30 Tage.",
    }),
    section("Ablage im Archiv",
            "Importierte Dateien kommen direkt in den gewählten Archivordner, geordnet nach Jahr und Monat "
            "(„JJJJ/MM“, zum Beispiel „2024/07“), ohne zusätzlichen Ordner „Archive“. Das Backup hat dieselbe "
            "Ordnung. Dateien ohne verwertbares Aufnahmedatum kommen nach „Unsortiert“. Was früher unter "
            "„Archive/…“ abgelegt wurde, bleibt dort und wird weiter erkannt. Bearbeitungen aus Apple Fotos liegen "
            "getrennt im Monatsordner unter „Bearbeitungen/<Name>_<Kürzel>“. Vorhandene Ordnerstrukturen bleiben, "
            "wie sie sind."),
    section("Schreibzugriff",
            "Beim ersten Import fragt Ambrelon einmal nach Schreibzugriff auf genau diesen Ordner. Ohne ihn wird nichts "
            "geschrieben; Scannen, Prüfen und Vergleichen lesen nur."),
    section("Weitere Ansichten im Archiv", "Oben umschalten:", {
      "Qualität – beschädigte Dateien und unsichere Versionszuordnungen.",
      "Duplikate – exakte und visuell ähnliche Inhalte.",
      "Löschfreigaben – kontrolliertes Freigeben von Cloud-Speicher (siehe eigenes Thema).",
    }),
    section("Archiv wechseln",
            "Ein zweites Archiv lässt sich nicht hinzufügen. Zum Wechseln entfernst du das bisherige mit „Entfernen“ "
            "(seine Dateien bleiben unberührt) und legst das neue fest. Hat sich nur der Pfad geändert, genügt "
            "„Neu zuordnen“."),
  });
}

// The first section has one bullet for each of five kinds of source, and a further kind needs its
// own. Names in German quotation marks repeat what the user reads in the interface; they are
// separate literals here, so renaming a button leaves this text behind. The overview section
// announces three shares and then describes three, and the number has to match the description.
// The section on Google describes an outside service, so it can go out of date without any change
// to the program.
HelpTopic sources() {
  return topic("Quellen", "tray.2", {
    section("Quelle hinzufügen", "Quellen › „Quelle hinzufügen“ (auch im Import):", {
      "„Apple Fotos“ – die Fotomediathek einschließlich der iCloud-Fotos.",
      "„OneDrive“ – der lokal abgeglichene OneDrive-Ordner; der Dialog öffnet direkt den Ordner „OneDrive“ in "
      "deinem persönlichen Ordner, wenn es ihn gibt.",
      "„NAS-Ordner“ – ein beliebiger Ordner auf einem NAS.",
      "„Externe Festplatte / SSD“ – ein Ordner auf einem angeschlossenen Laufwerk.",
      "„Google Takeout (entpackt)“ – ein entpackter Export aus Googles Takeout-Dienst; seine JSON-Begleitdateien "
      "liefern die Aufnahmedaten.",
    }),
    section("Übersicht je Quelle",
            "Die Quellenübersicht zeigt je Quelle den Verbindungszustand, den letzten Scan, die Anzahl der Dateien und "
            "den Archivstand in drei Anteilen: im Archiv (identischer Inhalt oder eine gleichwertige, bessere Version), "
            "wahrscheinlich im Archiv (gleicher Dateiname und gleiche Aufnahmezeit, nur Originale) und noch nicht "
            "archiviert. Bei OneDrive weist sie auf mögliche Konfliktkopien hin („Name-Gerät.jpg“)."),
    section("Quellen werden nur gelesen",
            "Quellen werden nur lesend geöffnet. Nichts wird verschoben, umbenannt oder gelöscht."),
    section("Externe Datenträger und Offline-Zustand", "", {
      "Ein Laufwerk wird an seiner Volume-Kennung erkannt, auch unter einem anderen Pfad.",
      "Fehlt das Laufwerk, ist die Quelle „offline“, und keine Datei gilt als fehlend.",
      "Liegt ein anderes Laufwerk an derselben Stelle, meldet Ambrelon „falscher Datenträger“ und liest nichts; "
      "„Neu zuordnen“ ordnet die Quelle ausdrücklich neu zu.",
    }),
    section("OneDrive-Platzhalter",
            "OneDrive lädt Dateien bei Bedarf; noch nicht heruntergeladene Dateien sind Platzhalter. Der Scan lädt sie "
            "herunter, um sie zu prüfen und zu analysieren, der Import ebenso, und kopiert sie geprüft. Die Dateien in "
            "OneDrive bleiben unverändert. Platzhalter werden nie zum Löschen vorgeschlagen."),
    section("Google Fotos",
            "Seit März 2025 bietet Google keinen direkten Lesezugriff auf die ganze Mediathek mehr. Der vollständige Weg "
            "ist ein Takeout-Export, in dem nur Google Fotos ausgewählt ist: entpacken und als Quelle der Art "
            "„Google Takeout“ hinzufügen."),
    section("Quelle entfernen",
            "„Entfernen“ löscht das Inventar der Quelle aus der lokalen Datenbank und räumt die Datenbank auf: "
            "Prüfsummen, Metadaten, Analyseergebnisse und Vorschauen, die nur zu dieser Quelle gehörten, verschwinden, "
            "und die Datei wird kleiner. Was auch zu anderen Quellen gehört, bleibt. Die Dateien auf dem Laufwerk "
            "bleiben unberührt."),
  });
}

// Five permission states are explained, each with what the user can do about it. The environment
// variable ORRIN_PHOTO_LIBRARY is spelled out in two sections here and again in troubleshooting(),
// so a new name has to be entered in both functions. The rule for an archived photo lists five
// components: original, RAW, Live Photo video, rendered edit and edit data. glossary() gives the
// same five under "Ressource", and the two lists have to agree, or the help would define a
// complete backup in two ways.
HelpTopic applePhotos() {
  return topic("Apple Fotos", "photo.on.rectangle.angled", {
    section("Verbinden",
            "Quellen › Apple Fotos › „Apple Fotos verbinden“, dann den Zugriff erlauben. Ambrelon fügt die Quelle hinzu "
            "und erfasst die ganze Mediathek; den Fortschritt zeigt die Statusleiste. Unter Linux liest Ambrelon die "
            "Mediathek aus dem Ordner, den die Umgebungsvariable ORRIN_PHOTO_LIBRARY nennt; ohne sie gilt der Zugriff "
            "als „Gesperrt“."),
    section("Berechtigungszustände", "", {
      "Noch nicht angefragt – „Apple Fotos verbinden“ fragt nach dem Zugriff.",
      "Vollzugriff – die ganze Mediathek einschließlich der iCloud-Fotos ist lesbar.",
      "Eingeschränkter Zugriff – nur ausgewählte Fotos sind sichtbar, und nichts gilt als fehlend; gib den vollen "
      "Zugriff frei, um alles zu sehen.",
      "Verweigert – der Zugriff wurde abgelehnt; gib ihn wieder frei und prüfe die Verbindung erneut.",
      "Gesperrt – keine Mediathek erreichbar; unter Linux, solange ORRIN_PHOTO_LIBRARY keinen Mediathek-Ordner "
      "nennt. In Ambrelon selbst lässt sich das nicht ändern.",
    }),
    section("Ablauf", "", {
      "1. Mediathek erfassen: alle Fotos, Videos und ihre Bestandteile, ohne Originaldaten zu laden.",
      "2. „Lokal prüfen“: Prüfsummen aller lokal vorhandenen Originale.",
      "3. „Inkl. iCloud abrufen“: lädt die Originale, die nur in iCloud liegen, vollständig und prüft sie; das kann "
      "bei großen Mediatheken Stunden dauern und lässt sich jederzeit abbrechen.",
      "4. „Import starten“: importiert die fehlenden Bestandteile ins Archivziel.",
    }),
    section("Was erfasst wird",
            "Erfasst werden Fotos und Videos, RAW, HEIC und JPEG, Live Photos mit Foto und Video, Serien, Panoramen, "
            "Bildschirmfotos, Zeitlupe und Zeitraffer, ausgeblendete Objekte, Bearbeitungen und Bearbeitungsdaten. Je "
            "Objekt speichert Ambrelon Kennung, ursprünglichen Dateinamen, Medientyp, Aufnahmedatum, Abmessungen, "
            "Untertypen und Bearbeitungsstand, je Bestandteil Art, Prüfsumme und Größe."),
    section("Wann ein Foto als archiviert gilt",
            "Erst wenn jeder Bestandteil mit identischer Prüfsumme im Archivziel liegt: das Original, das RAW einer "
            "RAW+JPEG-Aufnahme, das Live-Photo-Video, die gerenderte Bearbeitung und die Bearbeitungsdaten. Fehlt "
            "einer, zählt das Foto unter „Noch zu importieren“."),
    section("Kennzahlen", "", {
      "„Geprüfte Ressourcen“ – Bestandteile mit berechneter Prüfsumme.",
      "„Nur in iCloud, nicht geladen“ – Originale, die noch heruntergeladen werden müssen.",
      "„Fehlgeschlagen“ – fehlgeschlagene Downloads; „Fehlerdetails anzeigen“ nennt Ursache und Abhilfe, und bei "
      "der nächsten Prüfung werden sie automatisch erneut versucht.",
    }),
    section("Sicherheit",
            "Die Mediathek wird nur gelesen: keine Änderung an Fotos, Alben oder Metadaten, kein Löschen. Ein "
            "abgebrochener, fehlgeschlagener oder unvollständiger Download gilt nie als gesichert."),
  });
}

// Five sections of prose without bullets, so section() is called with its default empty list. Two
// of the statements depend on each other: a cancelled scan counts no file as missing, and only a
// complete scan marks files as no longer found. Changing one without the other would make the help
// contradict itself. The setting "Parallele Prüfsummen" is named here and in settings(); a search
// for it in any capitalisation finds both topics, scanning() first.
HelpTopic scanning() {
  return topic("Scannen und Prüfsummen", "number", {
    section("Was ein Scan macht",
            "Ein Scan erfasst alle Dateien einer Quelle oder des Archivziels (Name, Größe, Datum) und berechnet dann "
            "die SHA-256-Prüfsumme jeder neuen oder geänderten Datei. Gleiche Prüfsummen bedeuten bitgleichen Inhalt."),
    section("Abbrechen und fortsetzen",
            "Jeder Scan lässt sich mit „Abbrechen“ in der Statusleiste anhalten. Berechnete Prüfsummen bleiben "
            "gespeichert, und ein neuer Scan macht dort weiter. Ein abgebrochener Scan zählt keine Datei als fehlend."),
    section("Nicht mehr gefundene Dateien",
            "Fehlt eine Datei bei einem vollständigen Scan, wird sie als „nicht mehr gefunden“ markiert. Gelöscht wird "
            "nichts; die Markierung zeigt nur, dass sich die Quelle verändert hat."),
    section("Integrität prüfen",
            "„Prüfen“ oder „Integrität prüfen“ liest erfasste Dateien erneut und vergleicht ihre Prüfsummen. "
            "Abweichungen erscheinen als Prüfsummenfehler, und der ursprüngliche Zustand bleibt dokumentiert."),
    section("Tempo",
            "Die Einstellung „Parallele Prüfsummen“ legt fest, wie viele Dateien gleichzeitig gelesen werden. Höhere "
            "Werte sind schneller, belasten aber NAS und Netzwerk stärker."),
  });
}

// The name is allowed: import has a special meaning only in module declarations and remains an
// ordinary identifier elsewhere. The five steps are numbered by hand. Name conflicts are explained
// with "Name (2)", the same pattern that backup() gives for restored files, so a different suffix
// rule affects both. The capture date section names the sources of a date and rules out the file's
// modification date; whoever adds a source of dates has to extend that list and keep the exclusion
// true.
HelpTopic import() {
  return topic("Import ins Archiv", "square.and.arrow.down.on.square", {
    section("Ablauf", "Quellen › Import:", {
      "1. Quelle wählen.",
      "2. „Scannen“ (Inventar und Prüfsummen, nur lesend).",
      "3. Vorschau prüfen.",
      "4. „Importieren“ und bestätigen.",
      "5. Bericht ansehen.",
    }),
    section("Die Vorschau", "", {
      "Dateien insgesamt und neue Dateien.",
      "Exakte Duplikate – schon im Archiv, werden nicht noch einmal kopiert.",
      "Namenskonflikte – gleicher Name, anderer Inhalt; die Datei heißt dann „Name (2)“.",
      "Beschädigte oder unlesbare Dateien, Dateien ohne Datum und Platzhalter.",
      "Der zusätzliche Platzbedarf im Archivziel.",
    }),
    section("Wie sicher kopiert wird", "", {
      "Jede Datei wird zuerst in eine temporäre Datei geschrieben, per SHA-256 mit der Quelle verglichen und erst "
      "dann auf ihren endgültigen Namen gebracht.",
      "Eine vorhandene Datei wird nie überschrieben – auch nicht, wenn sich Namen nur in Groß- und Kleinschreibung "
      "unterscheiden oder zwei Importe gleichzeitig laufen.",
      "Begleitdateien (RAW+JPEG, Live Photo, AAE-Bearbeitungsdaten) erhalten denselben Namenszusatz.",
      "Der ursprüngliche und der tatsächliche Name werden beide gespeichert.",
    }),
    section("Aufnahmedatum",
            "Jahr und Monat stammen aus dem Aufnahmedatum: aus EXIF (mit Zeitzone, wenn vorhanden), den Video-Metadaten, "
            "der Fotomediathek oder dem Takeout-JSON – nie aus dem Änderungsdatum der Datei. Ein Datum bis zum "
            "1. Januar 1825 oder in der Zukunft ist nicht plausibel; solche Dateien kommen nach „Unsortiert“. Die "
            "Berichtsspalte „Datum aus“ zeigt, woher das Datum stammt."),
    section("Abbrechen und fortsetzen",
            "Ein Import lässt sich jederzeit abbrechen. Bereits kopierte Dateien bleiben, und ein neuer Import kopiert "
            "nur, was noch fehlt."),
    section("Importberichte",
            "Jeder Lauf wird mit einem Ergebnis je Datei gespeichert (kopiert, Duplikat, übersprungen oder Fehler, mit "
            "Archivpfad und Hinweis). „Bericht zusammenfassen (lokale KI)“ schreibt eine Zusammenfassung, deren Zahlen "
            "immer aus dem Bericht stammen."),
  });
}

// The first section uses heading, body and bullets together, the body serving as the lead-in to
// the list. It mentions an outdated backup without saying when a backup counts as outdated; that
// limit is given in firstSteps() and backup(). "Analyse starten" is also described in quality(),
// so what the button does has to be told the same way in both places.
HelpTopic dashboard() {
  return topic("Dashboard", "gauge.with.dots.needle.33percent", {
    section("Überblick", "Das Dashboard beantwortet die wichtigsten Fragen auf einen Blick:", {
      "Wie viele eindeutige, geprüfte Fotos und Videos es über alle Speicherorte gibt.",
      "Wie viel Speicher sie brauchen und wie viele Duplikatgruppen es gibt.",
      "Welche Dateien aus Quellen weder identisch noch als gleichwertige Version im Archiv liegen "
      "(„Noch nicht archiviert“).",
      "Ob das Archiv erreichbar ist, wie viele Dateien es hat und welche Auffälligkeiten.",
      "Welchen Anteil der Archivinhalte das Backup hält und wann zuletzt gesichert wurde.",
      "Laufende Aufgaben, Fehler und Warnungen (Archiv nicht erreichbar, beschädigte oder veränderte Dateien, "
      "fehlendes oder veraltetes Backup).",
    }),
    section("Weiter zu den Details",
            "Ein Klick auf „Noch nicht archiviert“, „Archiv“ oder „Backup“ öffnet den passenden Bereich. "
            "„Analyse starten“ bildet Aufnahmen und sucht visuell ähnliche Bilder."),
  });
}

// Six bullets stand for the filters, the last one covering damaged files and duplicates together.
// The page size is written into the text: at 600 items a load, 1,500 results arrive as 600, 600
// and 300. It has to follow the grid if that value changes there. The loading time for 500,000
// items is given as a measurement, so a change to loading or paging calls for measuring again. Key
// names are those of a Linux keyboard, such as "Strg".
HelpTopic search() {
  return topic("Suche", "magnifyingglass", {
    section("Suchen und filtern",
            "Die Suche zeigt alle geprüften Inhalte als Raster. Das Suchfeld findet Dateiname, Pfad, Kamera und "
            "Objektiv. Die Filter:", {
      "„Speicherort“ – eine Quelle, das Archiv oder das Backup.",
      "„Typ“ – Fotos oder Videos.",
      "„Archiv“ – im Archiv oder nicht.",
      "„Backup“ – im Backup oder nicht.",
      "„Zeitraum“ – Aufnahmedatum von und bis.",
      "„Beschädigt, Duplikate“ – nur betroffene Inhalte.",
    }),
    section("Auswahl und Kontextmenü",
            "Ein Klick zeigt die Details, Strg-Klick wählt mehrere Inhalte aus. Das Kontextmenü bietet "
            "„Informationen“, „Im Dateimanager zeigen“ und „Zur Auswahl hinzufügen“."),
    section("Details", "Rechts im Detailbereich:", {
      "Der Sicherungsstand: Archivpfad, Backup-Kopie, Herkunft, zuerst erfasst, zuletzt geprüft.",
      "Metadaten und jeder Speicherort mit „Im Dateimanager zeigen“.",
      "Die Versionen derselben Aufnahme, die beste markiert.",
      "Auf Wunsch eine Erklärung oder Beschreibung, die der lokale Assistent aus den Metadaten schreibt.",
    }),
    section("Große Archive",
            "Das Raster lädt beim Scrollen nach, jeweils 600 Inhalte. Vorschaubilder werden einmal erzeugt und lokal "
            "zwischengespeichert; für Inhalte, die nur in der Fotomediathek liegen, liefert die Mediathek sie. Gemessen "
            "mit 500.000 Inhalten lädt jede Seite in unter einer Sekunde."),
  });
}

// The ranking of versions is given in order of weight: undamaged before damaged, then original
// before derivative, then higher before lower resolution. By that order an intact export of 2
// megapixels wins over a damaged original of 12, because integrity is decided first. duplicates()
// explains the ranking as well, from the point of view of cleaning up, so both texts need
// attention when the criteria change. The threshold runs against intuition, a lower value being
// stricter, which is why the text says so.
HelpTopic quality() {
  return topic("Qualitätsanalyse", "checkmark.seal", {
    section("Was geprüft wird",
            "Jede Datei wird technisch gelesen; beschädigte oder abgeschnittene Bilder und Videos werden gefunden. Die "
            "Qualitätsanalyse listet die Dateien mit Zustand, Auflösung und Größe."),
    section("Aufnahmen und beste Version",
            "„Analyse starten“ fasst die Dateien einer Aufnahme zusammen (RAW, JPEG, Export, Bearbeitung) und wählt "
            "die beste Version: unbeschädigt vor beschädigt, Original vor Ableitung, höhere vor niedrigerer Auflösung. "
            "„Als beste“ ändert die Wahl. Unsichere Zuordnungen werden markiert und nie automatisch zusammengeführt."),
    section("Visuelle Ähnlichkeit",
            "Die Analyse sucht auch visuell ähnliche Bilder. Der Schwellenwert in den Einstellungen legt fest, wie "
            "streng (niedriger ist strenger). Treffer sind immer nur Vorschläge."),
  });
}

// The two storage figures are easy to confuse. Take a file of 10 MB with three copies in the
// archive and one in the backup: "Belegt" counts all four, 40 MB, while "Frei werdend" keeps one
// copy per location and so counts two, 20 MB. The cleanup section describes a fixed sequence:
// bring the backup up to date, check the kept version in both places, and only then remove the
// weaker ones. That sequence is what the promise of two verified copies rests on, so the text must
// not be reordered for style.
HelpTopic duplicates() {
  return topic("Duplikate", "square.on.square", {
    section("Exakte Duplikate",
            "Dateien mit identischer Prüfsumme. Standardmäßig erscheinen nur Inhalte, die mehrfach am selben "
            "Speicherort liegen – Kopien in Quelle, Archiv und Backup sind gewollte Sicherungen und erscheinen erst mit "
            "„Gewollte Kopien zeigen“. Die Liste hat eine Zeile je Gruppe, rechts eine große Vorschau und alle Kopien "
            "nach Speicherort."),
    section("Speicher",
            "„Belegt“ ist der Platz aller Kopien mehrfach gespeicherter Inhalte, „Frei werdend“ der Platz, der frei "
            "wird, wenn je Speicherort eine Kopie bleibt."),
    section("Versionen",
            "Eine Aufnahme in mehreren Dateien, etwa „IMG_1234.JPG“, „IMG_1234 (2).JPG“ und „IMG_1234 (3).JPG“ in "
            "verschiedenen Auflösungen. Je Aufnahme siehst du jede Version mit Vorschau, Auflösung, Format, Größe, "
            "Integrität, Vorhandensein in Archiv und Backup und der Begründung. Bewertet wird Original vor Vorschau, "
            "dann Auflösung, dann Kompression. Beschädigte Dateien werden nie behalten; RAW, das passende JPEG, "
            "Live-Photo-Videos, Bearbeitungen und Bearbeitungsdaten bleiben immer. Unsichere Fälle stehen unter "
            "„Manuell entscheiden“, und „Als beste wählen“ legt die Version von Hand fest."),
    section("Bereinigung",
            "„Bereinigung starten“ bringt zuerst das Backup auf den Stand des Archivs, prüft die behaltene Version in "
            "Archiv und Backup erneut und entfernt dann die schwächeren Versionen aus beiden. Nichts wird ohne geprüfte "
            "Kopie auf zwei getrennten Geräten gelöscht; Quellen bleiben unberührt. Abbrechen ist immer sicher, ein "
            "neuer Start macht weiter, und jeder Schritt steht im „Protokoll“."),
    section("Visuell ähnlich",
            "Bilder, die gleich aussehen, aber verschiedene Dateien sind, nebeneinander mit ihrem Vorhandensein in "
            "Archiv und Backup. „Dieses löschen“ entfernt eines davon aus Archiv und Backup und behält das andere als "
            "beste Version, nachdem es in beiden erneut geprüft wurde. Quellen bleiben unberührt, und das gelöschte "
            "Bild wird nicht erneut importiert. Die Analyse berechnet mehrere Bilder gleichzeitig und zeigt den "
            "Fortschritt."),
    section("Kopien ansehen",
            "Jede Kopie mit eigener Vorschau, Pfad, Größe und Erfassungsdatum. Ein Klick auf Vorschau oder Pfad öffnet "
            "die Datei, die Lupe zeigt sie im Dateimanager."),
    section("Löschen", "", {
      "Der Papierkorb-Knopf neben einer Kopie löscht diese Kopie.",
      "„Überzählige löschen“ bereinigt eine Gruppe.",
      "„Auswahl bereinigen“ bereinigt die mit Strg- oder Umschalt-Klick gewählten Gruppen.",
      "„Alle bereinigen“ bereinigt alle Gruppen.",
      "Je Speicherort bleibt immer eine Kopie – die zuerst erfasste, markiert mit „bleibt erhalten“.",
      "Vor jedem Löschen werden die zu löschende und die bleibende Datei erneut geprüft; bei einer Abweichung "
      "bleibt die Datei liegen.",
      "Eine seit der Prüfung veränderte Datei zählt nicht als Kopie. Ihr Papierkorb-Knopf legt sie in den "
      "Papierkorb, sobald ihr Inhalt unverändert im Archiv und in einem Backup liegt – nie endgültig gelöscht.",
      "Gelöschte Dateien kommen in den Papierkorb, auf einem NAS in den Papierkorbordner „.Trash-<Benutzernummer>“ "
      "der Freigabe. Lässt sich dort keiner anlegen, ist das Löschen endgültig. Gelöscht wird nur in Archiv und "
      "Backup, nie in Quellen.",
    }),
  });
}

// The text turns on what counts as a separate device. A server reached by name and by IP address
// is one device, and a disk is recognised by the identifier of the whole disk, so two partitions
// of one disk do not make an independent backup. Filling and restoring mirror each other: one
// copies what the backup lacks, the other what the archive lacks, and both also cover files that
// have changed. The 30 days apply to each backup separately.
HelpTopic backup() {
  return topic("Backup", "lock.shield", {
    section("Warum ein unabhängiges Backup",
            "Ein RAID im NAS schützt nur vor dem Ausfall einer Festplatte, nicht vor Defekten, Diebstahl, "
            "Verschlüsselung oder versehentlichem Löschen. Deshalb liegt die zweite Kopie auf einem anderen Gerät, "
            "zum Beispiel einer USB-Festplatte."),
    section("Einrichten", "", {
      "Den Backup-Ordner auf dem anderen Gerät hinzufügen („Sicherung hinzufügen“).",
      "Ihn scannen.",
      "Ambrelon bestimmt das physische Gerät – bei Netzlaufwerken über die IP-Adresse, sodass ein Server unter seinem "
      "Namen und unter seiner IP-Adresse als ein Gerät zählt, bei Festplatten über die Kennung der ganzen Platte – und "
      "warnt, wenn das Backup auf demselben Gerät wie das Archiv liegt.",
    }),
    section("Auffüllen",
            "„… fehlende ins Backup kopieren“ kopiert jeden Archivinhalt, der im Backup fehlt oder dort verändert ist, "
            "in derselben Ordnerstruktur. Jede Kopie wird per Prüfsumme geprüft, nichts wird überschrieben, und erst "
            "dann gilt der Inhalt als gesichert."),
    section("Wiederherstellen",
            "„… wiederherstellen“ kopiert Inhalte, die im Archiv fehlen oder dort verändert sind, geprüft aus dem Backup "
            "zurück. Liegt am Ziel schon eine andere Datei gleichen Namens, heißt die wiederhergestellte „Name (2)“. "
            "Nichts wird überschrieben."),
    section("Aktualität",
            "Je Backup steht der Zeitpunkt seiner letzten vollständigen Prüfung oder Auffüllung. Liegt er mehr als "
            "30 Tage zurück, warnen der Backup-Bereich und das Dashboard. „Integrität prüfen“ liest jede Backup-Datei "
            "erneut und findet Veränderungen."),
  });
}

// Approving and executing are kept apart as steps two and three, because an approval by itself
// deletes nothing. Four rules say what may be proposed at all, and the fourth has the copies read
// again before each execution, since they may have changed after the proposal. That execution is
// switched off at first is also told in firstSteps() and safety(); a different default would make
// all three topics wrong.
HelpTopic deletionApprovals() {
  return topic("Löschfreigaben", "trash.slash", {
    section("Zweck",
            "Löschfreigaben verringern Cloud-Speicher unter Kontrolle: Fotos aus Apple Fotos oder OneDrive, die "
            "nachweislich doppelt gesichert sind, können zum Löschen vorgeschlagen werden."),
    section("Regeln", "", {
      "Vorgeschlagen wird nur, was mit identischem, intaktem Inhalt sowohl im Archivziel als auch im unabhängigen "
      "Backup liegt, auf nachweislich getrennten Geräten.",
      "Google Takeout, Archivziel, Backup und Platzhalter werden nie gelöscht.",
      "Ein Objekt der Fotomediathek wird nur vorgeschlagen, wenn alle seine Bestandteile gesichert sind; dafür ist "
      "voller Zugriff auf die Mediathek nötig.",
      "Vor jeder Ausführung werden die Kopien in Archiv und Backup erneut gelesen und geprüft.",
    }),
    section("Ablauf", "", {
      "1. „Vorschläge erzeugen“.",
      "2. Prüfen und „Freigeben …“ oder „Ablehnen“.",
      "3. Ausführen ist ein eigener Schritt.",
    }),
    section("Ab Werk ausgeschaltet",
            "Das Ausführen ist ab Werk ausgeschaltet: Freigaben werden gespeichert, aber nichts wird gelöscht. Erst wenn "
            "du das Löschen unter „Löschfreigaben“ einschaltest, führt Ambrelon freigegebene Anfragen aus – jede "
            "einzeln von dir freigegeben und nur, solange geprüfte Kopien auf zwei getrennten Geräten liegen."),
  });
}

// Explains a division of labour: figures come from the database, and the model only words the
// answer. If the database yields 1,204 and the wording says 1,240, the answer is dropped and the
// facts are shown instead. The last section describes the situation on Linux, where the facts
// appear without a model, and needs rewriting once one is available. The symbol is the same as in
// firstSteps(), so a symbol does not identify a topic.
HelpTopic assistant() {
  return topic("Assistent (lokale KI)", "sparkles", {
    section("Fragen zum eigenen Archiv",
            "Stelle Fragen zu deinem Archiv, etwa „Wie viele Fotos habe ich aus 2022?“ oder „Welche Dateien sind noch "
            "nicht vollständig gesichert?“. Beispielfragen stehen als Knöpfe bereit."),
    section("Wie Antworten entstehen", "", {
      "Jede Zahl wird zuerst aus der Datenbank berechnet.",
      "Das lokale Modell formuliert nur die Antwort.",
      "Enthält eine Antwort eine Zahl, die nicht aus der Datenbank stammt, wird sie verworfen, und Ambrelon zeigt "
      "stattdessen die Fakten.",
      "„Datengrundlage anzeigen“ zeigt die zugrunde liegenden Fakten.",
    }),
    section("Datenschutz und Voraussetzungen",
            "Der Assistent läuft nur auf diesem Rechner, mit einem Sprachmodell des Systems. Unter Linux steht derzeit "
            "kein solches Modell bereit; dann zeigt der Assistent die Fakten, und alle anderen Funktionen arbeiten "
            "wie gewohnt. Es gibt keinen Ausweg in die Cloud und keine Übertragung von Fotos oder Metadaten; "
            "GPS-Daten werden nie weitergegeben. In den Einstellungen lässt sich der Assistent ausschalten."),
  });
}

// The body says there are four cards and four bullets follow, so adding a card means changing the
// word as well as the list. firstSteps() names the same four areas in its line about the settings.
// The 200 log entries are a figure in the text, not read from the view that shows them. The second
// section sets the option for loading originals apart from the two buttons on the Apple Photos
// page, which make that choice directly.
HelpTopic settings() {
  return topic("Einstellungen", "gearshape", {
    section("Bereiche",
            "Quellen, Archiv und Backup verwaltest du in ihren eigenen Bereichen. Die Einstellungen haben vier Karten:", {
      "„Analyse und Abruf“ – parallele Prüfsummen, Importe und Sicherungen, Schwelle der visuellen Ähnlichkeit, "
      "iCloud-Abruf und lokale KI.",
      "„Softwareupdate“ – Version und Suche nach Updates.",
      "„Datenbank“ – Speicherort, Größe und Aufräumen der Datenbank.",
      "„Protokoll“ – die letzten 200 Einträge des unveränderlichen Protokolls.",
    }),
    section("Originale bei Bedarf aus iCloud laden",
            "Ist diese Option aus, prüft „Ressourcen prüfen“ nur die lokal vorhandenen Originale der Fotomediathek. "
            "Auf der Seite Apple Fotos wählst du stattdessen direkt „Lokal prüfen“ oder „Inkl. iCloud abrufen“."),
  });
}

// The folders for data and previews are written out as text, so moving either one means editing
// this section. The file name "orrin.vN.backup.sqlite" is shown literally, with the N left in
// place. The statement that the program opens no internet connections itself ties this topic to
// updates(), which leaves new versions to the package manager; a feature that goes online would
// make both untrue.
HelpTopic safety() {
  return topic("Sicherheit und Datenschutz", "hand.raised", {
    section("Schutz der Originale", "", {
      "Quellen und die Fotomediathek werden nur gelesen.",
      "Geschrieben wird nur ins Archivziel, über einen einzigen geprüften Kopierweg mit Prüfsummenvergleich und "
      "ohne Überschreiben.",
      "Gelöscht wird nur über die Löschfreigaben: ab Werk ausgeschaltet, erst nach deinem Einschalten unter "
      "„Löschfreigaben“ und deiner Freigabe jeder Anfrage, und nur mit zwei geprüften Kopien auf getrennten Geräten.",
    }),
    section("Daten bleiben auf dem Rechner",
            "Datenbank und Protokoll liegen lokal im Ordner „Tessaro Ambrelon“ deiner Anwendungsdaten "
            "(~/.local/share), die Vorschaubilder in deinem Cache-Ordner (~/.cache). Ambrelon selbst baut keine "
            "Verbindungen ins Internet auf; Netzlaufwerke bindet das System ein, und Updates kommen über die "
            "Paketverwaltung."),
    section("Protokoll",
            "Jede wichtige Aktion (Quelle hinzugefügt, Scan, Import, Fehler, Freigabe) wird in einem unveränderlichen "
            "Protokoll festgehalten, zu sehen unter Einstellungen › Protokoll."),
    section("Sicherungen der Datenbank",
            "Vor jeder Änderung der Datenbankstruktur legt Ambrelon im Ordner der Datenbank eine Kopie mit dem Namen "
            "„orrin.vN.backup.sqlite“ an."),
  });
}

// The inactive menu item and settings card fit NullUpdater, whose canCheckForUpdates() returns
// false and whose checkForUpdates() does nothing. With a backend that does check, the first two
// sections would no longer be true. "Neuerungen" is also the window title that ChangelogView sets,
// so the user meets the same word in the help and on the window.
HelpTopic updates() {
  return topic("Updates und Neuerungen", "arrow.triangle.2.circlepath", {
    section("Automatische Updates",
            "Unter Linux kommen neue Versionen von Tessaro Ambrelon über die Paketverwaltung deines Systems, die sie "
            "nur mit gültiger Signatur installiert. Ambrelon selbst sucht nicht nach Updates und installiert nichts."),
    section("Manuell suchen",
            "Der Menüpunkt „Nach Updates suchen …“ im Menü „Hilfe“ und die Karte „Softwareupdate“ in den "
            "Einstellungen bleiben unter Linux inaktiv; suche Updates mit der Paketverwaltung."),
    section("Neuerungen", "Hilfe › „Neuerungen“ zeigt die Änderungen jeder Version."),
  });
}

// Most headings repeat a state or message as the user sees it, so that typing the message into the
// search leads here. A search for "falscher Datenträger" finds the sources topic through one of
// its bullets and this one through a heading, the difference in capitals being irrelevant. A
// heading reworded away from the message would lose that hit. The advice for a missing drive and
// for a changed path is the same "Neu zuordnen" that sources() and archive() describe.
HelpTopic troubleshooting() {
  return topic("Fehlerbehebung", "wrench.and.screwdriver", {
    section("Apple Fotos: kein Zugriff",
            "Unter Linux liest Ambrelon die Mediathek aus dem Ordner, den die Umgebungsvariable ORRIN_PHOTO_LIBRARY "
            "nennt. Setze sie auf den Mediathek-Ordner, starte Tessaro Ambrelon neu und wähle dann „Verbindung prüfen“ "
            "oder verbinde erneut."),
    section("Apple Fotos: Abruf fehlgeschlagen", "", {
      "Internetverbindung und iCloud-Anmeldung prüfen.",
      "„Inkl. iCloud abrufen“ erneut starten – es wiederholt nur fehlgeschlagene und ungeprüfte Objekte.",
      "„Fehlerdetails anzeigen“ nennt die Ursache je Datei.",
    }),
    section("Quelle oder Ziel „offline“",
            "Verbinde die NAS-Freigabe im Dateimanager oder schließe die Festplatte an. Hat sich der Pfad dauerhaft "
            "geändert, wähle „Neu zuordnen“."),
    section("„Falscher Datenträger“",
            "An der erwarteten Stelle ist ein anderes Volume eingebunden. Schließe das richtige Laufwerk an oder ordne "
            "die Quelle mit „Neu zuordnen“ ausdrücklich neu zu."),
    section("Viele Dateien „ohne Prüfsumme“",
            "Ein Scan wurde abgebrochen, oder die Dateien sind Platzhalter. Scanne erneut – der Scan macht weiter. Bei "
            "OneDrive lass die Dateien im OneDrive-Client vollständig auf dem Gerät halten („Immer auf diesem Gerät "
            "behalten“)."),
    section("Nach einem Update fehlt der Fotos-Zugriff",
            "Das kann passieren, wenn sich nach einem Update der Mediathek-Ordner oder die Umgebungsvariable "
            "ORRIN_PHOTO_LIBRARY geändert hat. Richte den Zugriff wieder ein; die erfassten Daten bleiben erhalten."),
  });
}

// A single section carries all eight terms, each as one bullet with the term first and its meaning
// after a dash. As the search looks at bullets one at a time, both the term and its explanation
// can be found. The definitions are the shortest form of what other topics explain at length, so a
// changed meaning, such as what counts as a placeholder, has to be carried over here.
HelpTopic glossary() {
  return topic("Begriffe", "character.book.closed", {
    section("", "", {
      "Archivziel – der Ort (NAS oder externe Festplatte), an dem das Archiv liegt.",
      "Quelle – ein Ort, aus dem gelesen und importiert wird.",
      "Prüfsumme (SHA-256) – eindeutiger Fingerabdruck eines Dateiinhalts.",
      "Asset – ein Objekt in Apple Fotos (ein Foto oder Video mit allen Bestandteilen).",
      "Ressource – ein Bestandteil eines Assets: Original, RAW, Live-Photo-Video, Bearbeitung, Bearbeitungsdaten.",
      "Aufnahme – alle Versionen desselben Motivs (RAW, JPEG, Export, Bearbeitung).",
      "Platzhalter – Cloud-Datei, deren Inhalt nicht lokal vorliegt.",
      "Unsortiert – Ablage für Dateien ohne verwertbares Aufnahmedatum.",
    }),
  });
}

// This list decides which topics exist for the reader and in what order: topics() returns it
// unchanged and filter() preserves its sequence. A topic function that is not named here has no
// effect. The 18 entries start with an introduction, go through the areas of the program and
// finish with problem solving and terms. Each call creates new ids, so this belongs behind the
// stored list in topics() and is not meant to be called again.
QList<HelpTopic> build() {
  return {firstSteps(), archive(),   sources(),  applePhotos(), scanning(),          import(),
          dashboard(),  search(),    quality(),  duplicates(),  backup(),            deletionApprovals(),
          assistant(),  settings(),  safety(),   updates(),     troubleshooting(),   glossary()};
}

// The query has to be in lower case already, because only the topic's text is lowered here; a
// capital letter in it would never match. Title, headings, bodies and bullets are tested one
// string at a time, so a phrase running from one bullet into the next is not found. For "exif" in
// the import topic, the title and the first three sections fail, then the body of the fourth,
// about the capture date, contains "EXIF" and ends the search.
bool matches(const HelpTopic& topic, const QString& query) {
  // A plain substring test: "scan" also hits "Scannen", while several words have to appear next to
  // each other exactly as typed. Lowering follows Unicode, so "PRÜFSUMME" and "Prüfsumme" meet in
  // the same form.
  const auto has = [&query](const QString& text) { return text.toLower().contains(query); };
  if (has(topic.title)) return true;
  for (const auto& section : topic.sections) {
    if (has(section.heading) || has(section.body)) return true;
    for (const auto& bullet : section.bullets)
      if (has(bullet)) return true;
  }
  return false;
}

}  // namespace

// The reference stays valid until the program ends, and callers can hold on to it or to the ids in
// it.
const QList<HelpTopic>& topics() {
  // Built on the first call, which C++ guarantees to happen once even if several threads arrive
  // together. Later calls cost nothing and return the same ids.
  static const QList<HelpTopic> all = build();
  return all;
}

// Inside this function the parameters hide the functions topics() and search(), so the loop runs
// over the list that was passed in, not the stored one. The result keeps the order of that list:
// "30 Tage" leaves firstSteps(), archive() and backup(), in that sequence. A search without hits
// returns an empty list. Kept topics are copies with their original ids, so a selection remembered
// by id survives a change of the search text.
QList<HelpTopic> filter(const QList<HelpTopic>& topics, const QString& search) {
  // An empty search means no restriction. The list is returned as it is, sharing its data with the
  // original instead of being scanned.
  if (search.isEmpty()) return topics;
  // Lowered once, before the loop, to meet what matches() expects.
  const QString query = search.toLower();
  QList<HelpTopic> kept;
  for (const auto& topic : topics)
    if (matches(topic, query)) kept << topic;
  return kept;
}

}  // namespace orrin::HelpContent
