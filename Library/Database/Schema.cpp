#include "Database/Schema.hpp"

namespace orrin::Schema {

namespace {

// Version 1: the original tables, their indexes and the triggers that keep
// the audit log append-only.
constexpr const char* v1 = R"SQL(
CREATE TABLE source (
  id INTEGER PRIMARY KEY,
  kind TEXT NOT NULL CHECK (kind IN ('nas','apple_photos','google_takeout','onedrive','backup')),
  name TEXT NOT NULL,
  root_path TEXT,
  bookmark BLOB,
  created_at REAL NOT NULL
);
CREATE TABLE scan_run (
  id INTEGER PRIMARY KEY,
  source_id INTEGER NOT NULL REFERENCES source(id),
  started_at REAL NOT NULL,
  finished_at REAL,
  status TEXT NOT NULL CHECK (status IN ('running','completed','cancelled','failed')),
  files_seen INTEGER NOT NULL DEFAULT 0,
  error TEXT
);
CREATE TABLE capture (
  id INTEGER PRIMARY KEY,
  taken_at REAL,
  best_content_id INTEGER,
  decided_by_user INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE content (
  id INTEGER PRIMARY KEY,
  sha256 BLOB NOT NULL UNIQUE,
  size INTEGER NOT NULL,
  media_type TEXT,
  capture_id INTEGER REFERENCES capture(id),
  role TEXT,
  quality_score REAL
);
CREATE INDEX content_capture ON content(capture_id);
CREATE TABLE file (
  id INTEGER PRIMARY KEY,
  source_id INTEGER NOT NULL REFERENCES source(id),
  rel_path TEXT NOT NULL,
  base_name TEXT NOT NULL,
  size INTEGER NOT NULL,
  mtime REAL,
  content_id INTEGER REFERENCES content(id),
  availability TEXT NOT NULL DEFAULT 'local' CHECK (availability IN ('local','placeholder','remote','unreadable')),
  taken_at REAL,
  pixel_width INTEGER,
  pixel_height INTEGER,
  external_id TEXT,
  hash_mismatch INTEGER NOT NULL DEFAULT 0,
  verified_at REAL,
  first_seen_run INTEGER NOT NULL REFERENCES scan_run(id),
  last_seen_run INTEGER NOT NULL REFERENCES scan_run(id),
  missing_since REAL,
  UNIQUE (source_id, rel_path)
);
CREATE INDEX file_content ON file(content_id);
CREATE INDEX file_base ON file(base_name);
CREATE TABLE metadata (
  content_id INTEGER PRIMARY KEY REFERENCES content(id),
  pixel_width INTEGER,
  pixel_height INTEGER,
  taken_at REAL,
  taken_at_source TEXT,
  camera_make TEXT,
  camera_model TEXT,
  lens TEXT,
  gps_lat REAL,
  gps_lon REAL,
  live_photo_id TEXT,
  duration REAL,
  codec TEXT,
  software TEXT
);
CREATE INDEX metadata_taken ON metadata(taken_at);
CREATE INDEX metadata_live ON metadata(live_photo_id);
CREATE TABLE integrity (
  content_id INTEGER PRIMARY KEY REFERENCES content(id),
  status TEXT NOT NULL CHECK (status IN ('ok','truncated','undecodable','empty','unknown')),
  checked_at REAL NOT NULL,
  detail TEXT
);
CREATE TABLE feature_print (
  content_id INTEGER PRIMARY KEY REFERENCES content(id),
  revision INTEGER NOT NULL,
  data BLOB NOT NULL
);
CREATE TABLE visual_pair (
  a INTEGER NOT NULL REFERENCES content(id),
  b INTEGER NOT NULL REFERENCES content(id),
  distance REAL NOT NULL,
  PRIMARY KEY (a, b)
);
CREATE TABLE deletion_request (
  id INTEGER PRIMARY KEY,
  file_id INTEGER NOT NULL REFERENCES file(id),
  reason TEXT NOT NULL,
  verified_copies INTEGER NOT NULL,
  status TEXT NOT NULL CHECK (status IN ('proposed','approved','executed','rejected','failed')),
  created_at REAL NOT NULL,
  approved_at REAL,
  executed_at REAL,
  error TEXT
);
CREATE TABLE audit_log (
  id INTEGER PRIMARY KEY,
  at REAL NOT NULL,
  action TEXT NOT NULL,
  subject TEXT NOT NULL,
  detail TEXT
);
CREATE TRIGGER audit_log_no_update BEFORE UPDATE ON audit_log
BEGIN
  SELECT RAISE(ABORT, 'audit_log ist unveränderlich');
END;
CREATE TRIGGER audit_log_no_delete BEFORE DELETE ON audit_log
BEGIN
  SELECT RAISE(ABORT, 'audit_log ist unveränderlich');
END;
)SQL";

// Version 2: write access, device identity, photo-library resource kinds,
// scan coverage and uncertain captures.
constexpr const char* v2 = R"SQL(
ALTER TABLE source ADD COLUMN write_bookmark BLOB;
ALTER TABLE source ADD COLUMN device_id TEXT;
ALTER TABLE file ADD COLUMN resource_kind TEXT;
ALTER TABLE scan_run ADD COLUMN coverage TEXT NOT NULL DEFAULT 'full' CHECK (coverage IN ('full','limited'));
ALTER TABLE capture ADD COLUMN uncertain INTEGER NOT NULL DEFAULT 0;
ALTER TABLE capture ADD COLUMN note TEXT;
)SQL";

// Version 3: the source table is rebuilt for the kind "external_archive"
// and the volume of its root (ids kept, so every reference stays valid);
// import runs and items, assistant notes.
constexpr const char* v3 = R"SQL(
CREATE TABLE source_v3 (
  id INTEGER PRIMARY KEY,
  kind TEXT NOT NULL CHECK (kind IN ('nas','apple_photos','google_takeout','onedrive','backup','external_archive')),
  name TEXT NOT NULL,
  root_path TEXT,
  bookmark BLOB,
  created_at REAL NOT NULL,
  write_bookmark BLOB,
  device_id TEXT,
  volume_uuid TEXT,
  volume_name TEXT
);
INSERT INTO source_v3 (id, kind, name, root_path, bookmark, created_at, write_bookmark, device_id)
  SELECT id, kind, name, root_path, bookmark, created_at, write_bookmark, device_id FROM source;
DROP TABLE source;
ALTER TABLE source_v3 RENAME TO source;
ALTER TABLE file ADD COLUMN original_name TEXT;
ALTER TABLE metadata ADD COLUMN utc_offset INTEGER;
CREATE TABLE import_run (
  id INTEGER PRIMARY KEY,
  source_id INTEGER NOT NULL REFERENCES source(id),
  archive_source_id INTEGER NOT NULL REFERENCES source(id),
  started_at REAL NOT NULL,
  finished_at REAL,
  status TEXT NOT NULL CHECK (status IN ('running','completed','cancelled','failed')),
  copied INTEGER NOT NULL DEFAULT 0,
  duplicates INTEGER NOT NULL DEFAULT 0,
  renamed INTEGER NOT NULL DEFAULT 0,
  failed INTEGER NOT NULL DEFAULT 0,
  skipped INTEGER NOT NULL DEFAULT 0,
  bytes INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE import_item (
  id INTEGER PRIMARY KEY,
  run_id INTEGER NOT NULL REFERENCES import_run(id),
  file_id INTEGER NOT NULL REFERENCES file(id),
  status TEXT NOT NULL CHECK (status IN ('copied','duplicate','failed','skipped')),
  content_id INTEGER REFERENCES content(id),
  original_name TEXT NOT NULL,
  archive_rel_path TEXT,
  archive_file_id INTEGER REFERENCES file(id),
  renamed INTEGER NOT NULL DEFAULT 0,
  date_source TEXT,
  group_key TEXT,
  detail TEXT,
  created_at REAL NOT NULL
);
CREATE INDEX import_item_run ON import_item(run_id);
CREATE INDEX import_item_file ON import_item(file_id);
CREATE TABLE ai_note (
  id INTEGER PRIMARY KEY,
  content_id INTEGER NOT NULL REFERENCES content(id),
  kind TEXT NOT NULL CHECK (kind IN ('description')),
  text TEXT NOT NULL,
  inputs TEXT NOT NULL,
  model TEXT NOT NULL,
  logic_version INTEGER NOT NULL,
  created_at REAL NOT NULL
);
)SQL";

// Version 4: photo-library sizes, cloud-only resources and fetch failures;
// the assets of the photo library.
constexpr const char* v4 = R"SQL(
ALTER TABLE file ADD COLUMN expected_size INTEGER;
ALTER TABLE file ADD COLUMN cloud_only INTEGER NOT NULL DEFAULT 0;
ALTER TABLE file ADD COLUMN fetch_error TEXT;
ALTER TABLE file ADD COLUMN fetch_error_at REAL;
CREATE TABLE photo_asset (
  source_id INTEGER NOT NULL REFERENCES source(id),
  asset_id TEXT NOT NULL,
  media_kind TEXT NOT NULL,
  subtypes TEXT NOT NULL DEFAULT '',
  burst_id TEXT,
  has_edits INTEGER NOT NULL DEFAULT 0,
  created_at REAL,
  modified_at REAL,
  pixel_width INTEGER,
  pixel_height INTEGER,
  resource_count INTEGER NOT NULL,
  last_seen_run INTEGER NOT NULL,
  PRIMARY KEY (source_id, asset_id)
);
)SQL";

// Version 5: files by external identifier.
constexpr const char* v5 = R"SQL(
CREATE INDEX file_external ON file(source_id, external_id);
)SQL";

// Version 6: finished checks of a source.
constexpr const char* v6 = R"SQL(
CREATE TABLE check_run (
  id INTEGER PRIMARY KEY,
  source_id INTEGER NOT NULL REFERENCES source(id),
  kind TEXT NOT NULL CHECK (kind IN ('scan','verify','sync','restore')),
  finished_at REAL NOT NULL,
  checked INTEGER NOT NULL DEFAULT 0,
  problems INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX check_run_source ON check_run(source_id, finished_at);
)SQL";

}  // namespace

// The position in this list is the version, so the order is fixed: a database at version 2 still
// needs elements 2 to 5, v3 through v6, while an empty one needs all six. Changing a script's text
// does not reach a database already past it; a schema change belongs in a new script at the end. A
// seventh script needs the array size raised here and in the header, and currentVersion with it; a
// size raised without a script still compiles and leaves an empty element. constinit has the views
// ready before any dynamic initialisation runs, and they point at literals that live as long as
// the program.
constinit const std::array<std::string_view, 6> migrations{v1, v2, v3, v4, v5, v6};

}  // namespace orrin::Schema
