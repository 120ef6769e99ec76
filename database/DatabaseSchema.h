/*
 * Holds the SQL texts and lookup tables used to create, complete and recognise a database file.
 * The base tables and indexes are run together for a file without DBProperties; the annotations
 * and status texts run for older files too, where IF NOT EXISTS passes over what is there. The
 * statusId column has no such guard and needs a look at the table first. The expected columns
 * repeat the CREATE texts, so the two have to agree.
 */
#pragma once
// The statements that create a database file. SQLite keeps the text of every
// CREATE statement in the file, so these texts are part of the file format and
// must not change, not even in white space.

#include <initializer_list>

namespace qvdb::schema {

// The UNIQUE key lets INSERT OR REPLACE overwrite a property; without it each write of the version
// would add another row.
inline constexpr char kDBProperties[] =
    "\nCREATE TABLE IF NOT EXISTS DBProperties (DBPropId TEXT, DBPropValue TEXT, UNIQUE (DBPropId))\n";

// statusId is missing here because kAddStatusIdColumn adds it, so new and older files both get it
// as the last column. NOCASE makes comparisons of the text columns ignore the case of ASCII
// letters. The time columns hold seconds since 1970, 0 for none.
inline constexpr char kStudies[] =
    "\nCREATE TABLE IF NOT EXISTS\nstudies(id INTEGER PRIMARY KEY AUTOINCREMENT,\npatientName TEXT COLLATE NOCASE,\n"
    "patientID TEXT COLLATE NOCASE,\npatientBirthDate INTEGER,\ndescription TEXT COLLATE NOCASE,\n"
    "studyExamID TEXT COLLATE NOCASE,\nmodality TEXT COLLATE NOCASE,\nuid TEXT COLLATE NOCASE,\nimages INTEGER,\n"
    "size INTEGER,\ntimeDate INTEGER,\ntimeDateAdded INTEGER,\ntimeDateOpened INTEGER,\n"
    "referringPhysician TEXT COLLATE NOCASE,\nperformingPhysician TEXT COLLATE NOCASE,\n"
    "readingPhysician TEXT COLLATE NOCASE,\ninstitution TEXT COLLATE NOCASE,\n"
    "accessionNumber TEXT COLLATE NOCASE)\n";

// uid leads, so a look-up by uid alone can use the index as well as one that gives the following
// columns too.
inline constexpr char kStudiesUniqueIdIndex[] = "\nCREATE INDEX IF NOT EXISTS studies_uniqueId ON "
                                                "studies(uid,patientName,patientID,patientBirthDate,studyExamID);\n";

// studyID holds studies.id but declares no foreign key, so SQLite removes no series when its study
// goes; the deleting code has to.
inline constexpr char kSeries[] =
    "\nCREATE TABLE IF NOT EXISTS\nseries(id INTEGER PRIMARY KEY AUTOINCREMENT,\nstudyID INTEGER,\n"
    "uid TEXT COLLATE NOCASE,\nseriesNumber INTEGER,\nimages INTEGER,\nsize INTEGER,\ntimeDate INTEGER,\n"
    "timeDateAdded INTEGER,\ntimeDateOpened INTEGER,\ndescription TEXT COLLATE NOCASE,\n"
    "modality TEXT COLLATE NOCASE)\n";

// Unlike uid, path has no NOCASE: two paths that differ only in case are different texts to
// SQLite.
inline constexpr char kImages[] =
    "\nCREATE TABLE IF NOT EXISTS\nimages(id INTEGER PRIMARY KEY AUTOINCREMENT,\nseriesID INTEGER,\n"
    "timeDate INTEGER,\nframes INTEGER,\ninstanceNumber INTEGER,\nuid TEXT COLLATE NOCASE,\n"
    "sliceLocation REAL,\nsize INTEGER,\npath TEXT)\n";

inline constexpr char kSeriesStudyIdIndex[] = "CREATE INDEX IF NOT EXISTS series_studyId ON series(studyID)";
inline constexpr char kSeriesUniqueIdIndex[] =
    "CREATE INDEX IF NOT EXISTS series_uniqueId ON series(uid, seriesNumber, modality)";
inline constexpr char kImagesSeriesIdIndex[] = "CREATE INDEX IF NOT EXISTS images_seriesId ON images(seriesID)";
inline constexpr char kImagesUniqueIdIndex[] = "CREATE INDEX IF NOT EXISTS images_uniqueId ON images(uid, seriesID)";

inline constexpr char kKeywords[] =
    "CREATE TABLE IF NOT EXISTS keywords(id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT COLLATE NOCASE)";
// Links one keyword to one study by their ids. Nothing here makes the pair unique, so inserting it
// twice gives two rows.
inline constexpr char kStudiesKeywordsRel[] =
    "CREATE TABLE IF NOT EXISTS studies_keywords_rel(id INTEGER PRIMARY KEY AUTOINCREMENT, idKeyword INTEGER, "
    "idStudy INTEGER)";

// Rows name a file path and frame, not an images.id, so replacing image rows leaves them alone. An
// insert has to supply type, which is NOT NULL without a default.
inline constexpr char kAnnotations[] = "\nCREATE TABLE IF NOT EXISTS annotations (\n"
                                       "  id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
                                       "  sop_instance_uid TEXT NOT NULL DEFAULT '',\n"
                                       "  file_path TEXT NOT NULL DEFAULT '',\n"
                                       "  frame_number INTEGER NOT NULL DEFAULT 0,\n"
                                       "  type INTEGER NOT NULL,\n"
                                       "  box_xmin REAL NOT NULL DEFAULT 0,\n"
                                       "  box_ymin REAL NOT NULL DEFAULT 0,\n"
                                       "  box_xmax REAL NOT NULL DEFAULT 0,\n"
                                       "  box_ymax REAL NOT NULL DEFAULT 0,\n"
                                       "  color INTEGER NOT NULL DEFAULT 0,\n"
                                       "  thickness REAL NOT NULL DEFAULT 1,\n"
                                       "  opacity INTEGER NOT NULL DEFAULT 255,\n"
                                       "  name TEXT NOT NULL DEFAULT '',\n"
                                       "  comment TEXT NOT NULL DEFAULT '',\n"
                                       "  info_box_xmin REAL NOT NULL DEFAULT 0,\n"
                                       "  info_box_ymin REAL NOT NULL DEFAULT 0,\n"
                                       "  info_box_xmax REAL NOT NULL DEFAULT 0,\n"
                                       "  info_box_ymax REAL NOT NULL DEFAULT 0,\n"
                                       "  info_box_pt_x REAL NOT NULL DEFAULT 0,\n"
                                       "  info_box_pt_y REAL NOT NULL DEFAULT 0,\n"
                                       "  info_box_pt_set INTEGER NOT NULL DEFAULT 0,\n"
                                       "  data TEXT NOT NULL DEFAULT ''\n"
                                       ")";

inline constexpr char kAnnotationsFilePathIndex[] =
    "\nCREATE INDEX IF NOT EXISTS annotations_file_path ON annotations(file_path)\n";

// The default color 13421772 is 0xCCCCCC, a light grey that reads the same in COLORREF and RGB
// order.
inline constexpr char kStatusTypes[] =
    "\nCREATE TABLE IF NOT EXISTS status_types(\nid INTEGER PRIMARY KEY AUTOINCREMENT,\nname TEXT COLLATE NOCASE,\n"
    "color INTEGER NOT NULL DEFAULT 13421772,\nsortOrder INTEGER NOT NULL DEFAULT 0)\n";

inline constexpr char kAddStatusIdColumn[] = "ALTER TABLE studies ADD COLUMN statusId INTEGER DEFAULT 0";

inline constexpr char kInsertStatusType[] = "INSERT INTO status_types (name, color, sortOrder) VALUES (?, ?, ?)";

// The identity a database file of this program carries in its SQLite header
// (PRAGMA application_id) from its creation on: "QVDB".
inline constexpr unsigned kApplicationId = 0x51564442u;

// The columns, in order, of the tables an older file of this program (made
// before its identity was written into it) must have to count as one. The
// first four tables are in every such file; the others only in later ones.
struct TableColumns {
    const char* table;
    // False for a table that an older file may lack and still count as ours.
    bool required;
    std::initializer_list<const char*> columns;
};
// Column order follows the CREATE texts above, so a change to one needs the other. statusId is
// left out of studies because an older file may lack it.
inline const TableColumns kExpectedTables[] = {
    {"DBProperties", true, {"DBPropId", "DBPropValue"}},
    {"studies",
     true,
     {"id", "patientName", "patientID", "patientBirthDate", "description", "studyExamID", "modality", "uid", "images",
      "size", "timeDate", "timeDateAdded", "timeDateOpened", "referringPhysician", "performingPhysician",
      "readingPhysician", "institution", "accessionNumber"}},
    {"series",
     true,
     {"id", "studyID", "uid", "seriesNumber", "images", "size", "timeDate", "timeDateAdded", "timeDateOpened",
      "description", "modality"}},
    {"images",
     true,
     {"id", "seriesID", "timeDate", "frames", "instanceNumber", "uid", "sliceLocation", "size", "path"}},
    {"status_types", false, {"id", "name", "color", "sortOrder"}},
    {"annotations",
     false,
     {"id",
      "sop_instance_uid",
      "file_path",
      "frame_number",
      "type",
      "box_xmin",
      "box_ymin",
      "box_xmax",
      "box_ymax",
      "color",
      "thickness",
      "opacity",
      "name",
      "comment",
      "info_box_xmin",
      "info_box_ymin",
      "info_box_xmax",
      "info_box_ymax",
      "info_box_pt_x",
      "info_box_pt_y",
      "info_box_pt_set",
      "data"}},
    {"keywords", false, {"id", "name"}},
    {"studies_keywords_rel", false, {"id", "idKeyword", "idStudy"}},
};
// The one column added to an existing table after its creation.
inline constexpr char kStudiesAddedColumn[] = "statusId";

// The low byte of the color is red: 0x5050FF is red 255, green 80, blue 80.
struct DefaultStatus {
    const char16_t* name;
    unsigned color; // COLORREF 0x00BBGGRR
};

// A new database starts with these statuses, sortOrder = position.
inline constexpr DefaultStatus kDefaultStatuses[] = {
    {u"Unread", 0x9999FF},  {u"In Progress", 0x99FFFF},    {u"Reviewed", 0x99FF99}, {u"Urgent / STAT", 0x5050FF},
    {u"On Hold", 0xFFCC99}, {u"Second Opinion", 0x99CCFF}, {u"Dictated", 0xFF99CC}, {u"Signed", 0xCCFF99},
};

} // namespace qvdb::schema
