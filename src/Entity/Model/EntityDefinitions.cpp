/*
 * Builds the schema as data: each table is declared once as a list of columns, and buildField and
 * buildEntity derive column names, SQL types, references, key and uniques from it. buildAll runs
 * on the first call of entityDefinitions(), and all callers then share the one const vector. The
 * position in that vector must equal the EntityName value, because entityDef() indexes by it, and
 * the cascade visits dependants in the same order. A new table is therefore pushed at its
 * enumerator's place with kEntityCount in step, and a new value type needs a look at
 * sqlTypeForValueType.
 */
#include "Entity/Model/EntityDefinitions.hpp"

#include <optional>
#include <set>
#include <string>

namespace lumra::entity {

namespace {

// One stored column as the definitions declare it; everything else is derived by the rules.
struct ColumnSpec {
  // The natural key and the members of a unique are looked up by this name, so they must be
  // spelled the same way.
  std::string field;
  // Not used when refersTo is set: buildField then forms the type from the referenced entity's
  // name plus "Id". The declarations still spell it out, as with TeamId beside Team.
  FieldType type;
  // Becomes the attribute "Maybe"; the SQL type is the same for nullable and required columns.
  bool nullable = false;
  // Must match an entityModelName letter for letter, because the cascade finds dependants by
  // comparing these strings. With a misspelt name the referring rows would stay behind when the
  // parent is deleted.
  std::string refersTo;  // the referenced entity, empty for none
  // Appended after "Maybe". The default lets most columns leave the element out; the shared column
  // of RemoteConnection passes "default=false".
  std::vector<std::string> attrs = {};
};

// With several fields the combination is unique, not each field alone: UDatasetRunStatement allows
// the same statementIdx in two different runs.
struct UniqueSpec {
  std::string name;
  std::vector<std::string> fields;
};

// This set and the two after it share no name, so the order in which sqlTypeForValueType tests
// them does not affect the result.
const std::set<std::string, std::less<>> kStringTypes{
    "Text", "Bid", "DBType", "SessionType", "QuerySharedStatus", "DatasetState", "UploadState"};
// "Int" gets a 64-bit column, in line with the std::int64_t that datasetStatementIdx returns.
const std::set<std::string, std::less<>> kInt64Types{"Int", "AppVersion", "WrapperVersionOSX",
                                                     "WrapperVersionWindows"};
// All of these share the column type json, so the column type alone does not tell which value a
// column holds; that is kept in fieldType.
const std::set<std::string, std::less<>> kJsonTypes{"BaseConnectionInfo",
                                                    "ChartConfigurations",
                                                    "ChartConfiguration",
                                                    "Statements",
                                                    "Schema",
                                                    "Value",
                                                    "ChartComputeStatus",
                                                    "S3Path"};

SqlType sqlType(SqlTypeKind kind) {
  SqlType t;
  t.kind = kind;
  return t;
}

// Goes into every ForeignRef, whatever the key column really is. A reference to User is stored as
// a string although its ForeignRef names Int64, so take a column's type from fieldSqlType and not
// from the reference.
FieldType int64KeyType() { return FieldType{FTTypeCon{"Data.Int", "Int64"}}; }

FieldDef buildField(const ColumnSpec& spec) {
  FieldDef def;
  def.fieldModelName = spec.field;
  def.fieldDB = toDbName(spec.field);
  // Example: teamBid of User has refersTo "Team", so its type becomes TeamId. That name is in none
  // of the type sets, and the next step gives the column SqlString.
  def.fieldType = spec.refersTo.empty() ? spec.type : typeCon(spec.refersTo + "Id");
  // Reads def.fieldType and not spec.type, so it has to come after the assignment above.
  def.fieldSqlType = sqlTypeForValueType(def.fieldType);
  if (spec.nullable) def.fieldAttrs.push_back("Maybe");
  for (const auto& attr : spec.attrs) def.fieldAttrs.push_back(attr);
  if (!spec.refersTo.empty()) def.fieldReference = ForeignRef{spec.refersTo, int64KeyType()};
  return def;
}

// naturalKey names the one column that serves as the key, or is empty for a table keyed by an
// integer id. The columns are built first because both the key and the uniques look them up in the
// finished list.
EntityDef buildEntity(const std::string& name, std::optional<std::string> naturalKey,
                      const std::vector<ColumnSpec>& columns,
                      const std::vector<UniqueSpec>& uniques, bool derivesEqShow) {
  EntityDef def;
  def.entityModelName = name;
  def.entityDB = toDbName(name);
  for (const auto& column : columns) def.entityFields.push_back(buildField(column));

  // The id is kept beside entityFields and not in it, so a loop over the fields, such as the one
  // in buildDependants, does not meet it.
  def.entityId.fieldModelName = "Id";
  def.entityId.fieldDB = "id";
  def.entityId.fieldType = typeCon(name + "Id");
  // The key must be one of the declared columns, since the result of the lookup is dereferenced at
  // once.
  if (naturalKey) {
    // The id column only names the key column; the composite holds a copy of it without its
    // SQL type and reference.
    FieldDef copy = *def.field(*naturalKey);
    // For the key bid this text reads "SqlType unset for bid". Only the copy is changed: the
    // column in entityFields keeps its real type and reference, which is how the cascade still
    // sees runBid of RunBundle as a reference to Run.
    copy.fieldSqlType = sqlOther("SqlType unset for " + copy.fieldModelName);
    copy.fieldReference = NoReference{};
    def.entityId.fieldSqlType = sqlOther("Composite Reference");
    def.entityId.fieldReference =
        CompositeRef{std::make_shared<const CompositeDef>(CompositeDef{{copy}, {}})};
  } else {
    // Here the id is a real 64-bit column, and its reference names its own entity: VersionApp
    // refers to VersionApp.
    def.entityId.fieldSqlType = sqlType(SqlTypeKind::SqlInt64);
    def.entityId.fieldReference = ForeignRef{name, int64KeyType()};
  }

  for (const auto& unique : uniques) {
    UniqueDef u;
    u.uniqueModelName = unique.name;
    // Starts with the table's name, so renaming an entity also changes the database names of its
    // uniques.
    u.uniqueDBName = def.entityDB + "_" + toDbName(unique.name);
    bool overNullable = false;
    for (const auto& field : unique.fields) {
      // Each member must be a declared column, because the pointer is used without a test. It
      // stays valid through the loop since entityFields no longer grows.
      const FieldDef* column = def.field(field);
      u.uniqueFields.emplace_back(column->fieldModelName, column->fieldDB);
      overNullable = overNullable || column->nullable();
    }
    // One nullable member is enough to mark the whole unique. UUserUsername and UTeamEmailDomain
    // cover a column declared nullable; the other uniques cover required columns only.
    if (overNullable) u.uniqueAttrs.push_back("!force");
    def.entityUniques.push_back(std::move(u));
  }
  // Passed as true for Chart and Snapshot only.
  if (derivesEqShow) def.entityDerives = {"Eq", "Show"};
  return def;
}

// The order of the pushes carries meaning: it has to follow EntityName, and it decides in which
// order a cascade visits the dependants of a row.
std::vector<EntityDef> buildAll() {
  std::vector<EntityDef> defs;
  defs.reserve(kEntityCount);
  // Deleting a user takes along, in this order, its sessions, remote connections, queries,
  // folders, runs, invites, reset tokens, query and snapshot view events and query jobs. Username
  // and email are unique separately, not as a pair.
  defs.push_back(buildEntity("User", "bid",
                             {
                                 {"bid", typeCon("Bid"), false, ""},
                                 {"email", typeApp("CI", "Text"), false, ""},
                                 {"username", typeCon("Text"), true, ""},
                                 {"name", typeCon("Text"), false, ""},
                                 {"teamBid", typeCon("TeamId"), false, "Team"},
                                 {"crypt", typeCon("ByteString"), false, ""},
                                 {"createdAt", typeCon("UTCTime"), false, ""},
                             },
                             {{"UUserUsername", {"username"}}, {"UUserEmail", {"email"}}}, false));
  // Refers to no other table, while User, InviteToken, Slack and SlackAuthToken refer to it.
  // Deleting a team therefore deletes its users and all that hangs from them.
  defs.push_back(buildEntity("Team", "bid",
                             {
                                 {"bid", typeCon("Bid"), false, ""},
                                 {"slug", typeCon("Text"), false, ""},
                                 {"name", typeCon("Text"), false, ""},
                                 {"emailDomain", typeCon("Text"), true, ""},
                                 {"createdAt", typeCon("UTCTime"), false, ""},
                             },
                             {{"UTeamSlug", {"slug"}}, {"UTeamEmailDomain", {"emailDomain"}}},
                             false));
  // The unique covers the pair, so a user can have one session of each type but not two of the
  // same type.
  defs.push_back(buildEntity("Session", "uuid",
                             {
                                 {"uuid", typeCon("UUID"), false, ""},
                                 {"userBid", typeCon("UserId"), false, "User"},
                                 {"sessionType", typeCon("SessionType"), false, ""},
                             },
                             {{"USessionUserBidSessionType", {"userBid", "sessionType"}}}, false));
  // The connection details from nickname to bigQueryKey are all nullable, so the schema does not
  // say which of them a given type needs; code that reads them must expect gaps.
  defs.push_back(buildEntity("RemoteConnection", "bid",
                             {
                                 {"bid", typeCon("Bid"), false, ""},
                                 {"userBid", typeCon("UserId"), false, "User"},
                                 {"type", typeCon("DBType"), false, ""},
                                 {"nickname", typeCon("Text"), true, ""},
                                 {"host", typeCon("Text"), true, ""},
                                 {"port", typeCon("Text"), true, ""},
                                 {"database", typeCon("Text"), true, ""},
                                 {"useSsh", typeCon("Bool"), true, ""},
                                 {"sshHost", typeCon("Text"), true, ""},
                                 {"sshPort", typeCon("Text"), true, ""},
                                 {"bigQueryKey", typeCon("Text"), true, ""},
                                 {"createdAt", typeCon("UTCTime"), false, ""},
                                 {"updatedAt", typeCon("UTCTime"), false, ""},
                                 {"shared", typeCon("Bool"), false, "", {"default=false"}},
                             },
                             {}, false));
  // At most one hosted row per remote connection. It also joins connections to queries: deleting a
  // remote connection deletes this row, then the queries that name it, then their runs.
  defs.push_back(buildEntity(
      "HostedConnection", "bid",
      {
          {"bid", typeCon("Bid"), false, ""},
          {"remoteConnectionBid", typeCon("RemoteConnectionId"), false, "RemoteConnection"},
          {"encryptedCredentials", typeApp("Enc", "Credentials"), false, ""},
      },
      {{"URemoteConnectionBid", {"remoteConnectionBid"}}}, false));
  // folderBid and hostedConnectionBid may be null, but once set they act like required references:
  // the query is deleted with its folder or hosted connection, and the column is not merely
  // cleared.
  defs.push_back(buildEntity(
      "Query", "bid",
      {
          {"bid", typeCon("Bid"), false, ""},
          {"userBid", typeCon("UserId"), false, "User"},
          {"folderBid", typeCon("FolderId"), true, "Folder"},
          {"name", typeCon("Text"), false, ""},
          {"query", typeCon("Text"), false, ""},
          {"sharedStatus", typeCon("QuerySharedStatus"), false, ""},
          {"createdAt", typeCon("UTCTime"), false, ""},
          {"updatedAt", typeCon("UTCTime"), false, ""},
          {"hostedConnectionBid", typeCon("HostedConnectionId"), true, "HostedConnection"},
      },
      {}, false));
  // Comes after Query although Query refers to it. That works because a reference is held as a
  // name and resolved only when the cascade tables are built.
  defs.push_back(buildEntity("Folder", "bid",
                             {
                                 {"bid", typeCon("Bid"), false, ""},
                                 {"userBid", typeCon("UserId"), false, "User"},
                                 {"name", typeCon("Text"), false, ""},
                                 {"shared", typeCon("Bool"), false, ""},
                                 {"createdAt", typeCon("UTCTime"), false, ""},
                                 {"updatedAt", typeCon("UTCTime"), false, ""},
                             },
                             {}, false));
  // Neither refers to another table nor is referred to, so its cascade deletes just the row
  // itself.
  defs.push_back(buildEntity("PublicQuery", "bid",
                             {
                                 {"bid", typeCon("Bid"), false, ""},
                                 {"name", typeCon("Text"), false, ""},
                                 {"query", typeCon("Text"), false, ""},
                                 {"createdAt", typeCon("UTCTime"), false, ""},
                                 {"updatedAt", typeCon("UTCTime"), false, ""},
                             },
                             {}, false));
  // Five tables refer to a run: RunBundle, Dataset, RunHidden, RunShared and RunQueryJob. Each has
  // its rows removed before the run's own.
  defs.push_back(buildEntity("Run", "bid",
                             {
                                 {"bid", typeCon("Bid"), false, ""},
                                 {"userBid", typeCon("UserId"), false, "User"},
                                 {"queryBid", typeCon("QueryId"), true, "Query"},
                                 {"statements", typeCon("Statements"), false, ""},
                                 {"createdAt", typeCon("UTCTime"), false, ""},
                             },
                             {}, false));
  // runBid is key, reference and unique at once, so a run has at most one bundle.
  defs.push_back(buildEntity("RunBundle", "runBid",
                             {
                                 {"runBid", typeCon("RunId"), false, "Run"},
                                 {"createdAt", typeCon("UTCTime"), false, ""},
                             },
                             {{"URunBundleRunBid", {"runBid"}}}, false));
  // notices is a list and is stored in a string column; it is not nullable, so having none is an
  // empty list. The unique allows one dataset for each statement of a run.
  defs.push_back(buildEntity("Dataset", "bid",
                             {
                                 {"bid", typeCon("Bid"), false, ""},
                                 {"runBid", typeCon("RunId"), false, "Run"},
                                 {"statementIdx", typeCon("Int"), false, ""},
                                 {"state", typeCon("DatasetState"), false, ""},
                                 {"message", typeCon("Text"), true, ""},
                                 {"notices", typeList("Text"), false, ""},
                                 {"schema", typeCon("Schema"), true, ""},
                                 {"rowCount", typeCon("Int"), true, ""},
                                 {"cachedSize", typeCon("Int"), true, ""},
                                 {"isTruncated", typeCon("Bool"), true, ""},
                                 {"createdAt", typeCon("UTCTime"), false, ""},
                             },
                             {{"UDatasetRunStatement", {"runBid", "statementIdx"}}}, false));
  // The unique on datasetBid limits a dataset to one chart. config is required here, while the
  // computed parts, chartData, pngData and computeStatus, may be null.
  defs.push_back(buildEntity("Chart", "bid",
                             {
                                 {"bid", typeCon("Bid"), false, ""},
                                 {"datasetBid", typeCon("DatasetId"), false, "Dataset"},
                                 {"config", typeCon("ChartConfiguration"), false, ""},
                                 {"title", typeCon("Text"), true, ""},
                                 {"chartData", typeCon("Value"), true, ""},
                                 {"pngData", typeCon("ByteString"), true, ""},
                                 {"computeStatus", typeCon("ChartComputeStatus"), true, ""},
                                 {"createdAt", typeCon("UTCTime"), false, ""},
                                 {"updatedAt", typeCon("UTCTime"), false, ""},
                             },
                             {{"UChartDatasetBid", {"datasetBid"}}}, true));
  // Has no unique on datasetBid, so one dataset can have many snapshots, in contrast to Chart.
  defs.push_back(buildEntity("Snapshot", "bid",
                             {
                                 {"bid", typeCon("Bid"), false, ""},
                                 {"datasetBid", typeCon("DatasetId"), false, "Dataset"},
                                 {"config", typeCon("ChartConfiguration"), true, ""},
                                 {"title", typeCon("Text"), true, ""},
                                 {"chartData", typeCon("Value"), true, ""},
                                 {"pngData", typeCon("ByteString"), true, ""},
                                 {"createdAt", typeCon("UTCTime"), false, ""},
                             },
                             {}, true));
  // The key column is itself the reference to Dataset, so a dataset has at most one row here, and
  // the cascade matches and deletes by the same column.
  defs.push_back(buildEntity("SharedData", "bid",
                             {
                                 {"bid", typeCon("DatasetId"), false, "Dataset"},
                                 {"initialRows", typeCon("Value"), false, ""},
                                 {"stats", typeCon("Value"), false, ""},
                                 {"s3Path", typeCon("S3Path"), true, ""},
                                 {"uploadState", typeCon("UploadState"), false, ""},
                                 {"createdAt", typeCon("UTCTime"), false, ""},
                                 {"updatedAt", typeCon("UTCTime"), false, ""},
                             },
                             {}, false));
  // An invite whose userBid and teamBid are both null is reached by no cascade and stays until it
  // is deleted by its own token.
  defs.push_back(buildEntity("InviteToken", "token",
                             {
                                 {"token", typeCon("Bid"), false, ""},
                                 {"toEmail", typeCon("Text"), false, ""},
                                 {"toName", typeCon("Text"), false, ""},
                                 {"fromEmail", typeCon("Text"), false, ""},
                                 {"fromName", typeCon("Text"), false, ""},
                                 {"userBid", typeCon("UserId"), true, "User"},
                                 {"teamBid", typeCon("TeamId"), true, "Team"},
                                 {"createdAt", typeCon("UTCTime"), false, ""},
                             },
                             {}, false));
  // Only the token is unique; several reset tokens for the same user can exist side by side.
  defs.push_back(buildEntity("ResetToken", "token",
                             {
                                 {"token", typeCon("Bid"), false, ""},
                                 {"userBid", typeCon("UserId"), false, "User"},
                                 {"createdAt", typeCon("UTCTime"), false, ""},
                             },
                             {}, false));
  // RunHidden and RunShared are separate tables with one column each, so nothing in the schema
  // keeps a run from being in both.
  defs.push_back(buildEntity("RunHidden", "runBid",
                             {
                                 {"runBid", typeCon("RunId"), false, "Run"},
                             },
                             {{"URunHiddenRunBid", {"runBid"}}}, false));
  defs.push_back(buildEntity("RunShared", "runBid",
                             {
                                 {"runBid", typeCon("RunId"), false, "Run"},
                             },
                             {{"URunSharedRunBid", {"runBid"}}}, false));
  // slackId is unique over the whole table, but teamBid is not, so a team can have more than one
  // Slack row.
  defs.push_back(buildEntity("Slack", "bid",
                             {
                                 {"bid", typeCon("Bid"), false, ""},
                                 {"teamBid", typeCon("TeamId"), false, "Team"},
                                 {"teamName", typeCon("Text"), false, ""},
                                 {"slackId", typeCon("Text"), false, ""},
                                 {"accessToken", typeCon("Text"), false, ""},
                                 {"hookChannel", typeCon("Text"), false, ""},
                                 {"hookApiUrl", typeCon("Text"), false, ""},
                                 {"hookConfigUrl", typeCon("Text"), false, ""},
                                 {"createdAt", typeCon("UTCTime"), false, ""},
                                 {"updatedAt", typeCon("UTCTime"), false, ""},
                             },
                             {{"USlackSlackId", {"slackId"}}}, false));
  defs.push_back(buildEntity("SlackAuthToken", "token",
                             {
                                 {"token", typeCon("Bid"), false, ""},
                                 {"teamBid", typeCon("TeamId"), false, "Team"},
                                 {"createdAt", typeCon("UTCTime"), false, ""},
                             },
                             {}, false));
  // With no natural key and no unique, repeated views by the same user are separate rows, and the
  // cascade deletes them one by one by id.
  defs.push_back(buildEntity("QueryViewEvent", std::nullopt,
                             {
                                 {"timestamp", typeCon("UTCTime"), false, ""},
                                 {"queryBid", typeCon("QueryId"), false, "Query"},
                                 {"userBid", typeCon("UserId"), false, "User"},
                             },
                             {}, false));
  defs.push_back(buildEntity("SnapshotViewEvent", std::nullopt,
                             {
                                 {"timestamp", typeCon("UTCTime"), false, ""},
                                 {"snapshotBid", typeCon("SnapshotId"), false, "Snapshot"},
                                 {"userBid", typeCon("UserId"), false, "User"},
                             },
                             {}, false));
  // From here to DeployStatus the tables have no references in either direction and no unique.
  // Nothing limits them to a single row, so a reader has to choose which row counts.
  defs.push_back(buildEntity("VersionBound", std::nullopt,
                             {
                                 {"app", typeCon("AppVersion"), false, ""},
                                 {"osx", typeCon("WrapperVersionOSX"), false, ""},
                                 {"windows", typeCon("WrapperVersionWindows"), false, ""},
                                 {"createdAt", typeCon("UTCTime"), false, ""},
                             },
                             {}, false));
  defs.push_back(buildEntity("MinVersion", std::nullopt,
                             {
                                 {"osx", typeCon("WrapperVersionOSX"), false, ""},
                                 {"windows", typeCon("WrapperVersionWindows"), false, ""},
                                 {"createdAt", typeCon("UTCTime"), false, ""},
                             },
                             {}, false));
  // AppVersion and the two wrapper version types differ in the model but share the 64-bit column
  // type, so the database does not tell them apart.
  defs.push_back(buildEntity("VersionApp", std::nullopt,
                             {
                                 {"version", typeCon("AppVersion"), false, ""},
                                 {"createdAt", typeCon("UTCTime"), false, ""},
                             },
                             {}, false));
  defs.push_back(buildEntity("VersionOsx", std::nullopt,
                             {
                                 {"version", typeCon("WrapperVersionOSX"), false, ""},
                                 {"createdAt", typeCon("UTCTime"), false, ""},
                             },
                             {}, false));
  defs.push_back(buildEntity("VersionWindows", std::nullopt,
                             {
                                 {"version", typeCon("WrapperVersionWindows"), false, ""},
                                 {"createdAt", typeCon("UTCTime"), false, ""},
                             },
                             {}, false));
  defs.push_back(buildEntity("DeployStatus", std::nullopt,
                             {
                                 {"isBlocking", typeCon("Bool"), false, ""},
                                 {"createdAt", typeCon("UTCTime"), false, ""},
                             },
                             {}, false));
  // Reached through User, Query and Run. When a query is deleted, its runs go first and take their
  // jobs along; the later step for this table then finds the jobs of that query that are left,
  // such as those whose runBid is null.
  defs.push_back(buildEntity("RunQueryJob", "bid",
                             {
                                 {"bid", typeCon("Bid"), false, ""},
                                 {"authToken", typeCon("Bid"), false, ""},
                                 {"userBid", typeCon("UserId"), false, "User"},
                                 {"queryBid", typeCon("QueryId"), false, "Query"},
                                 {"runBid", typeCon("RunId"), true, "Run"},
                                 {"queryText", typeCon("Text"), false, ""},
                                 {"connInfo", typeCon("BaseConnectionInfo"), false, ""},
                                 {"connCreds", typeApp("Enc", "Credentials"), false, ""},
                                 {"chartConfigs", typeCon("ChartConfigurations"), false, ""},
                                 {"createdAt", typeCon("UTCTime"), false, ""},
                                 {"updatedAt", typeCon("UTCTime"), false, ""},
                             },
                             {{"URunQueryJobAuthToken", {"authToken"}}}, false));
  return defs;
}

}  // namespace

// Handles a list, an applied type and a plain constructor, in that order. The std::get calls throw
// std::bad_variant_access for another shape, so a new kind of FieldType needs its own branch
// before them.
SqlType sqlTypeForValueType(const FieldType& type) {
  if (std::holds_alternative<FTList>(type.v)) return sqlType(SqlTypeKind::SqlString);
  if (const auto* app = std::get_if<FTApp>(&type.v)) {
    const auto& fn = std::get<FTTypeCon>(app->function->v).name;
    // Only the applied constructor is looked at, not its argument: Enc over Credentials gives
    // json, and CI over Text gives a string, as would any other application.
    return fn == "Enc" ? sqlOther("json") : sqlType(SqlTypeKind::SqlString);  // "CI Text"
  }
  // A name that none of the tests below knows falls through to a string column without an error,
  // so a new integer or JSON type has to be added to its set.
  const std::string& name = std::get<FTTypeCon>(type.v).name;
  if (kStringTypes.contains(name)) return sqlType(SqlTypeKind::SqlString);
  if (kInt64Types.contains(name)) return sqlType(SqlTypeKind::SqlInt64);
  if (kJsonTypes.contains(name)) return sqlOther("json");
  if (name == "Bool") return sqlType(SqlTypeKind::SqlBool);
  if (name == "UTCTime") return sqlType(SqlTypeKind::SqlDayTime);
  if (name == "ByteString") return sqlType(SqlTypeKind::SqlBlob);
  if (name == "UUID") return sqlOther("uuid");
  // Every referenced entity has a text key, so a reference ("UserId") is a string column.
  return sqlType(SqlTypeKind::SqlString);
}

const std::vector<EntityDef>& entityDefinitions() {
  // A local static is initialised once even when threads race on the first call. The FieldDef
  // pointers kept by the cascade tables depend on this vector staying as built.
  static const std::vector<EntityDef> defs = buildAll();
  return defs;
}

const EntityDef& entityDef(EntityName entity) {
  // There is no range check, so the value must be a real enumerator. Index 0 yields User, the
  // first definition pushed.
  return entityDefinitions()[static_cast<std::size_t>(entity)];
}

}  // namespace lumra::entity
