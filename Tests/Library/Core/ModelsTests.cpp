/*
 * Pins the values the rest of the program relies on: enum texts, titles and roles, error messages,
 * file extension classes, the logger's identity and the equality of sources. Most tests walk a
 * table of inputs and expected results, so a changed text or class shows up as one failing row.
 * Enum tables follow the order of allCases, which makes that order part of what is tested. The
 * German wording is compared exactly, punctuation included.
 */
#include <gtest/gtest.h>

#include "Core/Models.hpp"

using namespace orrin;

TEST(EnumTexts, RoundTripExactlyAndRejectOtherSpellings) {
  // Each value goes to text and back. A text that fromText does not know gives an empty result,
  // which is unequal to the value and fails the line.
  for (auto k : allCases<SourceKind>()) EXPECT_EQ(fromText<SourceKind>(text(k)), k);
  for (auto s : allCases<IntegrityStatus>()) EXPECT_EQ(fromText<IntegrityStatus>(text(s)), s);
  for (auto r : allCases<MediaRole>()) EXPECT_EQ(fromText<MediaRole>(text(r)), r);
  for (auto a : allCases<Availability>()) EXPECT_EQ(fromText<Availability>(text(a)), a);
  for (auto p : allCases<ScanProgress::Phase>())
    EXPECT_EQ(fromText<ScanProgress::Phase>(text(p)), p);

  // Matching is exact: upper case, a trailing blank and an empty text are all refused rather than
  // normalised.
  EXPECT_FALSE(fromText<SourceKind>("NAS"));
  EXPECT_FALSE(fromText<SourceKind>("nas "));
  EXPECT_FALSE(fromText<IntegrityStatus>("OK"));
  EXPECT_FALSE(fromText<MediaRole>("Live_Video"));
  EXPECT_FALSE(fromText<ScanProgress::Phase>("analysieren"));
  EXPECT_FALSE(fromText<Availability>(""));
}

TEST(EnumTexts, StoredTextsTitlesAndOrder) {
  // The four flags stand for isFileSystem, isImportSource, isRemovable and isDeletableCloud, in
  // this order.
  struct Kind { SourceKind k; const char* text; const char* title; SourceRole role; bool fs, imp, rem, del; };
  const Kind kinds[] = {
      {SourceKind::nas, "nas", "Archiv", SourceRole::target, true, false, true, false},
      {SourceKind::applePhotos, "apple_photos", "Apple Fotos", SourceRole::source, false, true, false, true},
      {SourceKind::googleTakeout, "google_takeout", "Google Takeout", SourceRole::source, true, true, false, false},
      {SourceKind::oneDrive, "onedrive", "OneDrive", SourceRole::source, true, true, false, true},
      {SourceKind::backup, "backup", "Backup", SourceRole::backup, true, false, true, false},
      {SourceKind::externalArchive, "external_archive", "Ordner (NAS oder Festplatte)", SourceRole::source, true, true, true, false},
  };
  const auto all = allCases<SourceKind>();
  // This has to be an ASSERT: the loop below indexes the table by the number of enum cases and
  // would read past its end if a new case had no row.
  ASSERT_EQ(all.size(), std::size(kinds));
  for (std::size_t i = 0; i < all.size(); ++i) {
    const auto& e = kinds[i];
    SCOPED_TRACE(e.text);
    EXPECT_EQ(all[i], e.k);
    EXPECT_EQ(text(e.k), e.text);
    EXPECT_EQ(title(e.k), e.title);
    EXPECT_EQ(role(e.k), e.role);
    EXPECT_EQ(isFileSystem(e.k), e.fs);
    EXPECT_EQ(isImportSource(e.k), e.imp);
    EXPECT_EQ(isRemovable(e.k), e.rem);
    EXPECT_EQ(isDeletableCloud(e.k), e.del);
  }
  EXPECT_EQ(symbol(SourceKind::backup), "lock.shield");

  const auto statuses = allCases<IntegrityStatus>();
  // Texts and titles are matched by position, so a new status needs an entry at the same index in
  // both arrays.
  const char* statusTexts[] = {"ok", "truncated", "undecodable", "empty", "unknown"};
  const char* statusTitles[] = {"In Ordnung", "Unvollständig", "Nicht dekodierbar", "Leer", "Unbekannt"};
  for (std::size_t i = 0; i < statuses.size(); ++i) {
    EXPECT_EQ(text(statuses[i]), statusTexts[i]);
    EXPECT_EQ(title(statuses[i]), statusTitles[i]);
  }
  EXPECT_EQ(text(MediaRole::liveVideo), "live_video");
  EXPECT_EQ(title(MediaRole::liveVideo), "Live-Photo-Video");
  // The enumerator carries an underscore because export is a C++ keyword; the stored text does
  // without it.
  EXPECT_EQ(text(MediaRole::export_), "export");
  EXPECT_EQ(title(MediaRole::derivative), "Kopie");
  EXPECT_EQ(text(ScanProgress::Phase::hashing), "Prüfsummen berechnen");
  EXPECT_EQ(text(ScanProgress::Phase::copying), "Kopieren und prüfen");
}

TEST(ScanProgressTest, FractionIsAbsentWithoutTotalAndNotClamped) {
  // A total of 0 gives no fraction, and neither does the -3 set next, so callers must test the
  // result before using it.
  ScanProgress p{ScanProgress::Phase::hashing, 0, 0, "a.jpg"};
  EXPECT_FALSE(p.fraction());
  p.total = -3;
  EXPECT_FALSE(p.fraction());
  // More processed than announced is passed on as it is: 5 of 4 gives 1.25, and a progress bar has
  // to limit it itself.
  p.processed = 5;
  p.total = 4;
  EXPECT_DOUBLE_EQ(*p.fraction(), 1.25);
  EXPECT_FALSE(p.transfer);

  ScanProgress q = p;
  EXPECT_EQ(p, q);
  // A present snapshot full of zeros differs from an absent one, so equality tells "nothing moved
  // yet" from "no transfer data".
  q.transfer = TransferMeter::Snapshot{};
  EXPECT_NE(p, q);
}

TEST(OrrinErrorTest, DescriptionsAreExact) {
  struct Case { OrrinError error; const char* description; };
  // The empty database message keeps its prefix with colon and blank. Texts are compared whole, so
  // any change of wording has to be repeated here.
  const Case cases[] = {
      {OrrinError::database(""), "Datenbankfehler: "},
      {OrrinError::database("disk I/O error"), "Datenbankfehler: disk I/O error"},
      {OrrinError::sourceUnavailable("NAS"), "Quelle nicht erreichbar: NAS"},
      {OrrinError::destinationExists("a.jpg"), "Ziel existiert bereits: a.jpg"},
      {OrrinError::verificationFailed("b.jpg"), "Prüfsumme stimmt nicht überein: b.jpg"},
      {OrrinError::deletionNotSafe("x"), "Löschen nicht sicher: x"},
      {OrrinError::writeAccessMissing("Archiv"), "Kein Schreibzugriff erteilt: Archiv"},
      {OrrinError::wrongVolume("Fotos"),
       "Anderer Datenträger angeschlossen als erwartet: Fotos – bitte Quelle neu zuordnen."},
      {OrrinError::deletionDisabled(), "Löschen ist in diesem Build deaktiviert."},
      {OrrinError::photosAccessDenied(),
       "Kein Zugriff auf die Fotos-Mediathek. In der Beschreibung der Mediathek (\u201Elibrary.json\u201C) den "
       "Zugriff erlauben und erneut verbinden."},
      {OrrinError::photosAccessLimited(), "Nur eingeschränkter Zugriff auf die Fotos-Mediathek."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.description(), c.description);
    // what() must give the same text as description(), so a handler that only knows std::exception
    // loses nothing.
    EXPECT_STREQ(c.error.what(), c.description);
  }
  // The en dash with a blank on each side.
  EXPECT_NE(OrrinError::wrongVolume("x").description().find(" \u2013 "), std::string::npos);
}

TEST(OrrinErrorTest, EqualityIsCaseAndText) {
  EXPECT_EQ(OrrinError::database("x"), OrrinError::database("x"));
  EXPECT_NE(OrrinError::database("x"), OrrinError::database("y"));
  // The same text under another error case is still a different error.
  EXPECT_NE(OrrinError::database("x"), OrrinError::sourceUnavailable("x"));
  EXPECT_EQ(OrrinError::deletionDisabled(), OrrinError::deletionDisabled());
}

TEST(MediaTypesTest, Predicates) {
  struct Case { const char* ext; bool media, inventoried, raw, video; };
  // Inventoried means media plus the sidecars "aae" and "plist", which are not media themselves.
  // Raw and video are subsets of media, so "DNG" sets three flags and "jpg" two. Letter case is
  // ignored, while an empty extension, non-ASCII letters and invalid UTF-8 must simply give false
  // everywhere.
  const Case cases[] = {
      {"jpg", true, true, false, false},     {"JPG", true, true, false, false},
      {"DNG", true, true, true, false},      {"MTS", true, true, false, true},
      {"mov", true, true, false, true},      {"aae", false, true, false, false},
      {"AAE", false, true, false, false},    {"plist", false, true, false, false},
      {"", false, false, false, false},      {"json", false, false, false, false},
      {"3fr", true, true, true, false},      {"HeIc", true, true, false, false},
      {"jp\xC3\xA9g", false, false, false, false},  // "jpég": Unicode, not an image
      {"\xFF\xFE", false, false, false, false},     // not UTF-8
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ext);
    EXPECT_EQ(MediaTypes::isMedia(c.ext), c.media);
    EXPECT_EQ(MediaTypes::isInventoried(c.ext), c.inventoried);
    EXPECT_EQ(MediaTypes::isRaw(c.ext), c.raw);
    EXPECT_EQ(MediaTypes::isVideo(c.ext), c.video);
  }
  // The sizes catch an extension that was added or dropped without a row in the table above;
  // update the number together with the list.
  EXPECT_EQ(MediaTypes::rawExtensions().size(), 16u);
  EXPECT_EQ(MediaTypes::imageExtensions().size(), 11u);
  EXPECT_EQ(MediaTypes::videoExtensions().size(), 11u);
  EXPECT_EQ(MediaTypes::sidecarExtensions().size(), 2u);
}

TEST(LogTest, OneLoggerWithBundleIdentifierAndCategory) {
  // Comparing addresses proves that both calls return the same object, so a sink set through one
  // call applies to the other.
  EXPECT_EQ(&Log::orrin(), &Log::orrin());
  EXPECT_EQ(Log::orrin().subsystem(), bundleIdentifier);
  EXPECT_EQ(Log::orrin().category(), "orrin");
}

TEST(SourceTest, EqualityAndHashingCoverEveryField) {
  Source a{1, SourceKind::nas, "Archiv", "/mnt/a", Bytes{1, 2}, std::nullopt, "local:x", "u", "v"};
  Source b = a;
  EXPECT_EQ(a, b);
  EXPECT_EQ(std::hash<Source>{}(a), std::hash<Source>{}(b));
  // One changed field must break equality. Hashes of unequal values may collide in general, so the
  // hash check below holds for this particular pair and is no promise for all.
  b.writeBookmark = Bytes{};
  EXPECT_NE(a, b);
  EXPECT_NE(std::hash<Source>{}(a), std::hash<Source>{}(b));
}
