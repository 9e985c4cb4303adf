/*
 * Compares the entity definitions of the data model with a table of expected values, kept as plain
 * text lines so that a mismatch prints in readable form. Each definition is flattened into the
 * same line format as the table and matched by position, so the order of entities, columns and
 * constraints counts as much as their content. The id column and the key fields are checked by
 * separate rules that depend on how the entity is keyed. Two smaller tests cover column defaults
 * and the rule that turns model names into database names.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Entity/Model/EntityDefinitions.hpp"

namespace lumra::entity {
namespace {

// The schema of the data model as the remote service knows it: per entity its table, key, columns
// ("column|field|value type|SQL type|attributes|referenced entity") and unique constraints
// ("name|constraint|columns|attributes"), in schema order.
struct GoldenEntity {
  // Model name, from which the test also derives the type of the id column: "User" gives "UserId".
  std::string name;
  std::string table;
  // Either "integer", for an entity keyed by its own id column, or "natural " followed by the
  // model name of the field that serves as key. The test cuts that prefix off by length, so the
  // single space matters.
  std::string key;
  // True where the definition must list exactly Eq and Show as derived, in that order; false where
  // it must list none.
  bool derivesEqShow;
  // The value type is written without its optionality: a nullable column carries Maybe among the
  // attributes instead. A dash stands for no attributes or no reference.
  std::vector<std::string> columns;
  // Columns appear here under their database names, joined by commas. The constraint name is the
  // table name, an underscore and the converted model name: UUserEmail on table user gives
  // user_u_user_email.
  std::vector<std::string> uniques;
};

// The position of an entry is also the value of its EntityName, so an entity added in the middle
// shifts the later ones in both places. Columns that reference another entity are SqlString,
// because the entities they point to are keyed by a Bid. A key field may itself be a reference, as
// runBid of RunBundle and bid of SharedData are. The !force attribute stands on the two
// constraints whose column is Maybe, username and email_domain.
const std::vector<GoldenEntity> kGolden{
    {"User",
     "user",
     "natural bid",
     false,
     {
         "bid|bid|Bid|SqlString|-|-",
         "email|email|CI Text|SqlString|-|-",
         "username|username|Text|SqlString|Maybe|-",
         "name|name|Text|SqlString|-|-",
         "team_bid|teamBid|TeamId|SqlString|-|Team",
         "crypt|crypt|ByteString|SqlBlob|-|-",
         "created_at|createdAt|UTCTime|SqlDayTime|-|-",
     },
     {
         "UUserUsername|user_u_user_username|username|!force",
         "UUserEmail|user_u_user_email|email|-",
     }},
    {"Team",
     "team",
     "natural bid",
     false,
     {
         "bid|bid|Bid|SqlString|-|-",
         "slug|slug|Text|SqlString|-|-",
         "name|name|Text|SqlString|-|-",
         "email_domain|emailDomain|Text|SqlString|Maybe|-",
         "created_at|createdAt|UTCTime|SqlDayTime|-|-",
     },
     {
         "UTeamSlug|team_u_team_slug|slug|-",
         "UTeamEmailDomain|team_u_team_email_domain|email_domain|!force",
     }},
    {"Session",
     "session",
     "natural uuid",
     false,
     {
         "uuid|uuid|UUID|SqlOther \"uuid\"|-|-",
         "user_bid|userBid|UserId|SqlString|-|User",
         "session_type|sessionType|SessionType|SqlString|-|-",
     },
     {
         "USessionUserBidSessionType|session_u_session_user_bid_session_type|user_bid,session_type|"
         "-",
     }},
    {"RemoteConnection",
     "remote_connection",
     "natural bid",
     false,
     {
         "bid|bid|Bid|SqlString|-|-",
         "user_bid|userBid|UserId|SqlString|-|User",
         "type|type|DBType|SqlString|-|-",
         "nickname|nickname|Text|SqlString|Maybe|-",
         "host|host|Text|SqlString|Maybe|-",
         "port|port|Text|SqlString|Maybe|-",
         "database|database|Text|SqlString|Maybe|-",
         "use_ssh|useSsh|Bool|SqlBool|Maybe|-",
         "ssh_host|sshHost|Text|SqlString|Maybe|-",
         "ssh_port|sshPort|Text|SqlString|Maybe|-",
         "big_query_key|bigQueryKey|Text|SqlString|Maybe|-",
         "created_at|createdAt|UTCTime|SqlDayTime|-|-",
         "updated_at|updatedAt|UTCTime|SqlDayTime|-|-",
         "shared|shared|Bool|SqlBool|default=false|-",
     },
     {}},
    {"HostedConnection",
     "hosted_connection",
     "natural bid",
     false,
     {
         "bid|bid|Bid|SqlString|-|-",
         "remote_connection_bid|remoteConnectionBid|RemoteConnectionId|SqlString|-|"
         "RemoteConnection",
         "encrypted_credentials|encryptedCredentials|Enc Credentials|SqlOther \"json\"|-|-",
     },
     {
         "URemoteConnectionBid|hosted_connection_u_remote_connection_bid|remote_connection_bid|-",
     }},
    {"Query",
     "query",
     "natural bid",
     false,
     {
         "bid|bid|Bid|SqlString|-|-",
         "user_bid|userBid|UserId|SqlString|-|User",
         "folder_bid|folderBid|FolderId|SqlString|Maybe|Folder",
         "name|name|Text|SqlString|-|-",
         "query|query|Text|SqlString|-|-",
         "shared_status|sharedStatus|QuerySharedStatus|SqlString|-|-",
         "created_at|createdAt|UTCTime|SqlDayTime|-|-",
         "updated_at|updatedAt|UTCTime|SqlDayTime|-|-",
         "hosted_connection_bid|hostedConnectionBid|HostedConnectionId|SqlString|Maybe|"
         "HostedConnection",
     },
     {}},
    {"Folder",
     "folder",
     "natural bid",
     false,
     {
         "bid|bid|Bid|SqlString|-|-",
         "user_bid|userBid|UserId|SqlString|-|User",
         "name|name|Text|SqlString|-|-",
         "shared|shared|Bool|SqlBool|-|-",
         "created_at|createdAt|UTCTime|SqlDayTime|-|-",
         "updated_at|updatedAt|UTCTime|SqlDayTime|-|-",
     },
     {}},
    {"PublicQuery",
     "public_query",
     "natural bid",
     false,
     {
         "bid|bid|Bid|SqlString|-|-",
         "name|name|Text|SqlString|-|-",
         "query|query|Text|SqlString|-|-",
         "created_at|createdAt|UTCTime|SqlDayTime|-|-",
         "updated_at|updatedAt|UTCTime|SqlDayTime|-|-",
     },
     {}},
    {"Run",
     "run",
     "natural bid",
     false,
     {
         "bid|bid|Bid|SqlString|-|-",
         "user_bid|userBid|UserId|SqlString|-|User",
         "query_bid|queryBid|QueryId|SqlString|Maybe|Query",
         "statements|statements|Statements|SqlOther \"json\"|-|-",
         "created_at|createdAt|UTCTime|SqlDayTime|-|-",
     },
     {}},
    {"RunBundle",
     "run_bundle",
     "natural runBid",
     false,
     {
         "run_bid|runBid|RunId|SqlString|-|Run",
         "created_at|createdAt|UTCTime|SqlDayTime|-|-",
     },
     {
         "URunBundleRunBid|run_bundle_u_run_bundle_run_bid|run_bid|-",
     }},
    {"Dataset",
     "dataset",
     "natural bid",
     false,
     {
         "bid|bid|Bid|SqlString|-|-",
         "run_bid|runBid|RunId|SqlString|-|Run",
         "statement_idx|statementIdx|Int|SqlInt64|-|-",
         "state|state|DatasetState|SqlString|-|-",
         "message|message|Text|SqlString|Maybe|-",
         "notices|notices|[Text]|SqlString|-|-",
         "schema|schema|Schema|SqlOther \"json\"|Maybe|-",
         "row_count|rowCount|Int|SqlInt64|Maybe|-",
         "cached_size|cachedSize|Int|SqlInt64|Maybe|-",
         "is_truncated|isTruncated|Bool|SqlBool|Maybe|-",
         "created_at|createdAt|UTCTime|SqlDayTime|-|-",
     },
     {
         "UDatasetRunStatement|dataset_u_dataset_run_statement|run_bid,statement_idx|-",
     }},
    {"Chart",
     "chart",
     "natural bid",
     true,
     {
         "bid|bid|Bid|SqlString|-|-",
         "dataset_bid|datasetBid|DatasetId|SqlString|-|Dataset",
         "config|config|ChartConfiguration|SqlOther \"json\"|-|-",
         "title|title|Text|SqlString|Maybe|-",
         "chart_data|chartData|Value|SqlOther \"json\"|Maybe|-",
         "png_data|pngData|ByteString|SqlBlob|Maybe|-",
         "compute_status|computeStatus|ChartComputeStatus|SqlOther \"json\"|Maybe|-",
         "created_at|createdAt|UTCTime|SqlDayTime|-|-",
         "updated_at|updatedAt|UTCTime|SqlDayTime|-|-",
     },
     {
         "UChartDatasetBid|chart_u_chart_dataset_bid|dataset_bid|-",
     }},
    {"Snapshot",
     "snapshot",
     "natural bid",
     true,
     {
         "bid|bid|Bid|SqlString|-|-",
         "dataset_bid|datasetBid|DatasetId|SqlString|-|Dataset",
         "config|config|ChartConfiguration|SqlOther \"json\"|Maybe|-",
         "title|title|Text|SqlString|Maybe|-",
         "chart_data|chartData|Value|SqlOther \"json\"|Maybe|-",
         "png_data|pngData|ByteString|SqlBlob|Maybe|-",
         "created_at|createdAt|UTCTime|SqlDayTime|-|-",
     },
     {}},
    {"SharedData",
     "shared_data",
     "natural bid",
     false,
     {
         "bid|bid|DatasetId|SqlString|-|Dataset",
         "initial_rows|initialRows|Value|SqlOther \"json\"|-|-",
         "stats|stats|Value|SqlOther \"json\"|-|-",
         "s3_path|s3Path|S3Path|SqlOther \"json\"|Maybe|-",
         "upload_state|uploadState|UploadState|SqlString|-|-",
         "created_at|createdAt|UTCTime|SqlDayTime|-|-",
         "updated_at|updatedAt|UTCTime|SqlDayTime|-|-",
     },
     {}},
    {"InviteToken",
     "invite_token",
     "natural token",
     false,
     {
         "token|token|Bid|SqlString|-|-",
         "to_email|toEmail|Text|SqlString|-|-",
         "to_name|toName|Text|SqlString|-|-",
         "from_email|fromEmail|Text|SqlString|-|-",
         "from_name|fromName|Text|SqlString|-|-",
         "user_bid|userBid|UserId|SqlString|Maybe|User",
         "team_bid|teamBid|TeamId|SqlString|Maybe|Team",
         "created_at|createdAt|UTCTime|SqlDayTime|-|-",
     },
     {}},
    {"ResetToken",
     "reset_token",
     "natural token",
     false,
     {
         "token|token|Bid|SqlString|-|-",
         "user_bid|userBid|UserId|SqlString|-|User",
         "created_at|createdAt|UTCTime|SqlDayTime|-|-",
     },
     {}},
    {"RunHidden",
     "run_hidden",
     "natural runBid",
     false,
     {
         "run_bid|runBid|RunId|SqlString|-|Run",
     },
     {
         "URunHiddenRunBid|run_hidden_u_run_hidden_run_bid|run_bid|-",
     }},
    {"RunShared",
     "run_shared",
     "natural runBid",
     false,
     {
         "run_bid|runBid|RunId|SqlString|-|Run",
     },
     {
         "URunSharedRunBid|run_shared_u_run_shared_run_bid|run_bid|-",
     }},
    {"Slack",
     "slack",
     "natural bid",
     false,
     {
         "bid|bid|Bid|SqlString|-|-",
         "team_bid|teamBid|TeamId|SqlString|-|Team",
         "team_name|teamName|Text|SqlString|-|-",
         "slack_id|slackId|Text|SqlString|-|-",
         "access_token|accessToken|Text|SqlString|-|-",
         "hook_channel|hookChannel|Text|SqlString|-|-",
         "hook_api_url|hookApiUrl|Text|SqlString|-|-",
         "hook_config_url|hookConfigUrl|Text|SqlString|-|-",
         "created_at|createdAt|UTCTime|SqlDayTime|-|-",
         "updated_at|updatedAt|UTCTime|SqlDayTime|-|-",
     },
     {
         "USlackSlackId|slack_u_slack_slack_id|slack_id|-",
     }},
    {"SlackAuthToken",
     "slack_auth_token",
     "natural token",
     false,
     {
         "token|token|Bid|SqlString|-|-",
         "team_bid|teamBid|TeamId|SqlString|-|Team",
         "created_at|createdAt|UTCTime|SqlDayTime|-|-",
     },
     {}},
    {"QueryViewEvent",
     "query_view_event",
     "integer",
     false,
     {
         "timestamp|timestamp|UTCTime|SqlDayTime|-|-",
         "query_bid|queryBid|QueryId|SqlString|-|Query",
         "user_bid|userBid|UserId|SqlString|-|User",
     },
     {}},
    {"SnapshotViewEvent",
     "snapshot_view_event",
     "integer",
     false,
     {
         "timestamp|timestamp|UTCTime|SqlDayTime|-|-",
         "snapshot_bid|snapshotBid|SnapshotId|SqlString|-|Snapshot",
         "user_bid|userBid|UserId|SqlString|-|User",
     },
     {}},
    {"VersionBound",
     "version_bound",
     "integer",
     false,
     {
         "app|app|AppVersion|SqlInt64|-|-",
         "osx|osx|WrapperVersionOSX|SqlInt64|-|-",
         "windows|windows|WrapperVersionWindows|SqlInt64|-|-",
         "created_at|createdAt|UTCTime|SqlDayTime|-|-",
     },
     {}},
    {"MinVersion",
     "min_version",
     "integer",
     false,
     {
         "osx|osx|WrapperVersionOSX|SqlInt64|-|-",
         "windows|windows|WrapperVersionWindows|SqlInt64|-|-",
         "created_at|createdAt|UTCTime|SqlDayTime|-|-",
     },
     {}},
    {"VersionApp",
     "version_app",
     "integer",
     false,
     {
         "version|version|AppVersion|SqlInt64|-|-",
         "created_at|createdAt|UTCTime|SqlDayTime|-|-",
     },
     {}},
    {"VersionOsx",
     "version_osx",
     "integer",
     false,
     {
         "version|version|WrapperVersionOSX|SqlInt64|-|-",
         "created_at|createdAt|UTCTime|SqlDayTime|-|-",
     },
     {}},
    {"VersionWindows",
     "version_windows",
     "integer",
     false,
     {
         "version|version|WrapperVersionWindows|SqlInt64|-|-",
         "created_at|createdAt|UTCTime|SqlDayTime|-|-",
     },
     {}},
    {"DeployStatus",
     "deploy_status",
     "integer",
     false,
     {
         "is_blocking|isBlocking|Bool|SqlBool|-|-",
         "created_at|createdAt|UTCTime|SqlDayTime|-|-",
     },
     {}},
    {"RunQueryJob",
     "run_query_job",
     "natural bid",
     false,
     {
         "bid|bid|Bid|SqlString|-|-",
         "auth_token|authToken|Bid|SqlString|-|-",
         "user_bid|userBid|UserId|SqlString|-|User",
         "query_bid|queryBid|QueryId|SqlString|-|Query",
         "run_bid|runBid|RunId|SqlString|Maybe|Run",
         "query_text|queryText|Text|SqlString|-|-",
         "conn_info|connInfo|BaseConnectionInfo|SqlOther \"json\"|-|-",
         "conn_creds|connCreds|Enc Credentials|SqlOther \"json\"|-|-",
         "chart_configs|chartConfigs|ChartConfigurations|SqlOther \"json\"|-|-",
         "created_at|createdAt|UTCTime|SqlDayTime|-|-",
         "updated_at|updatedAt|UTCTime|SqlDayTime|-|-",
     },
     {
         "URunQueryJobAuthToken|run_query_job_u_run_query_job_auth_token|auth_token|-",
     }},
};

// Puts the separator before each part but the first, so {"run_bid", "statement_idx"} with ","
// gives "run_bid,statement_idx". An empty list gives an empty string, which is why callers pick
// the dash themselves.
std::string join(const std::vector<std::string>& parts, const std::string& sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? sep : "") + parts[i];
  return out;
}

// Flattens one field into the six-part line used in kGolden. For teamBid of User this gives
// "team_bid|teamBid|TeamId|SqlString|-|Team". It also checks the key type of a reference, which
// has no place in the line. That check must be an EXPECT: a fatal ASSERT returns without a value
// and does not compile in a function that returns a string.
std::string columnLine(const FieldDef& f) {
  std::string ref = "-";
  if (const auto* foreign = std::get_if<ForeignRef>(&f.fieldReference)) {
    ref = foreign->entity;
    // The key type of a reference reads as Data.Int.Int64 even where the column itself is stored
    // as SqlString.
    EXPECT_EQ(showFieldType(foreign->keyType), "Data.Int.Int64") << f.fieldDB;
  }
  // The parentheses around the choice of attributes are needed, since + binds tighter than the
  // conditional operator.
  return f.fieldDB + "|" + f.fieldModelName + "|" + showFieldType(f.fieldType) + "|" +
         showSqlType(f.fieldSqlType) + "|" +
         (f.fieldAttrs.empty() ? "-" : join(f.fieldAttrs, ",")) + "|" + ref;
}

// Walks the definitions and the golden table in step. Apart from the few ASSERT checks, a mismatch
// does not end the test, so one run can report differences in several entities.
TEST(EntityDefinitionsTest, MatchTheSchemaOfTheDataModel) {
  const auto& defs = entityDefinitions();
  // Has to be fatal: the loop indexes kGolden with positions taken from defs.
  ASSERT_EQ(defs.size(), kGolden.size());
  std::size_t columns = 0, uniques = 0, natural = 0;
  for (std::size_t i = 0; i < defs.size(); ++i) {
    const EntityDef& def = defs[i];
    const GoldenEntity& golden = kGolden[i];
    // Adds the entity's name to failures raised in this pass of the loop, including the one inside
    // columnLine.
    SCOPED_TRACE(golden.name);
    EXPECT_EQ(def.entityModelName, golden.name);
    EXPECT_EQ(def.entityDB, golden.table);
    // Comparing addresses shows that lookup by enumerator returns the very element of the list,
    // and that the enumerators follow the list's order.
    EXPECT_EQ(&entityDef(static_cast<EntityName>(i)), &def);
    std::vector<std::string> actualColumns;
    for (const auto& f : def.entityFields) actualColumns.push_back(columnLine(f));
    // Comparing whole vectors catches missing, extra and reordered columns at once, and a failure
    // prints both lists.
    EXPECT_EQ(actualColumns, golden.columns);
    std::vector<std::string> actualUniques;
    for (const auto& u : def.entityUniques) {
      std::vector<std::string> cols;
      // Each entry pairs a field's model name with its column name. The pair repeats what the
      // field's own definition says, so the two are checked against each other.
      for (const auto& [field, column] : u.uniqueFields) {
        cols.push_back(column);
        EXPECT_EQ(def.field(field)->fieldDB, column);
      }
      // Has the same four parts as the golden line, for example
      // "UDatasetRunStatement|dataset_u_dataset_run_statement|run_bid,statement_idx|-".
      actualUniques.push_back(u.uniqueModelName + "|" + u.uniqueDBName + "|" + join(cols, ",") +
                              "|" + (u.uniqueAttrs.empty() ? "-" : join(u.uniqueAttrs, ",")));
    }
    EXPECT_EQ(actualUniques, golden.uniques);
    const std::vector<std::string> derives =
        golden.derivesEqShow ? std::vector<std::string>{"Eq", "Show"} : std::vector<std::string>{};
    EXPECT_EQ(def.entityDerives, derives);

    // The id column.
    EXPECT_EQ(def.entityId.fieldModelName, "Id");
    EXPECT_EQ(def.entityId.fieldDB, "id");
    // The id type takes the model name and not the table name, so RunQueryJob gives RunQueryJobId.
    EXPECT_EQ(showFieldType(def.entityId.fieldType), golden.name + "Id");
    EXPECT_TRUE(def.entityId.fieldAttrs.empty());
    // The two kinds of key differ in the id column's SQL type and in what keyFields returns: the
    // id column itself for an integer key, or a copy of the chosen field for a natural one.
    if (golden.key == "integer") {
      EXPECT_EQ(showSqlType(def.entityId.fieldSqlType), "SqlInt64");
      // Fatal, because std::get on the next line throws if the variant holds another alternative.
      // The id column of such an entity refers to the entity itself.
      ASSERT_TRUE(std::holds_alternative<ForeignRef>(def.entityId.fieldReference));
      EXPECT_EQ(std::get<ForeignRef>(def.entityId.fieldReference).entity, golden.name);
      EXPECT_EQ(def.keyFields().size(), 1u);
      EXPECT_EQ(def.keyFields()[0].fieldDB, "id");
    } else {
      ++natural;
      // Drops the eight characters of "natural ", so "natural runBid" leaves "runBid".
      const std::string keyField = golden.key.substr(std::string("natural ").size());
      // With a natural key the id is no stored integer, and its SQL type is this fixed text.
      EXPECT_EQ(showSqlType(def.entityId.fieldSqlType), "SqlOther \"Composite Reference\"");
      // Kept in a local because copy below refers into it. Natural keys in this schema consist of
      // exactly one field.
      const std::vector<FieldDef> keyFields = def.keyFields();
      ASSERT_EQ(keyFields.size(), 1u);
      const FieldDef& copy = keyFields[0];
      EXPECT_EQ(copy.fieldModelName, keyField);
      // The key's copy of the field does not carry the column's real SQL type but a text naming
      // the field, such as "SqlType unset for bid". The real type has to be read from the stored
      // field.
      EXPECT_EQ(showSqlType(copy.fieldSqlType), "SqlOther \"SqlType unset for " + keyField + "\"");
      // The reference is missing from the copy too, even for runBid of RunBundle, whose stored
      // column refers to Run.
      EXPECT_TRUE(std::holds_alternative<NoReference>(copy.fieldReference));
      const FieldDef* stored = def.field(keyField);
      // field returns a pointer that is null for an unknown name, so the test stops before reading
      // through it.
      ASSERT_NE(stored, nullptr);
      // The value type, unlike the SQL type and the reference, is the same in the copy and the
      // stored field.
      EXPECT_EQ(copy.fieldType, stored->fieldType);
    }
    // No entity in this schema uses these features, so the golden table has no place for them. An
    // entity that starts to use one needs a new golden member as well as a change here.
    EXPECT_TRUE(def.entityAttrs.empty());
    EXPECT_TRUE(def.entityForeigns.empty());
    EXPECT_TRUE(def.entityExtra.empty());
    EXPECT_FALSE(def.entitySum);
    for (const auto& f : def.entityFields) EXPECT_TRUE(f.fieldStrict);
    columns += def.entityFields.size();
    uniques += def.entityUniques.size();
  }
  // Totals over all entities. A column added to both a definition and its golden entry passes the
  // checks above but still fails here until the number is raised.
  EXPECT_EQ(columns, 151u);
  EXPECT_EQ(uniques, 13u);
  // The remaining 8 of the 29 entities have an integer key.
  EXPECT_EQ(natural, 21u);
}

// Collects each field with a default as "table.column=value", so a new default anywhere in the
// schema fails the test and not just a change to the known one.
TEST(EntityDefinitionsTest, OnlySharedOfRemoteConnectionHasADefault) {
  std::vector<std::string> withDefault;
  for (const auto& def : entityDefinitions()) {
    for (const auto& f : def.entityFields) {
      // The default is derived from the field's attributes: default=false on the shared column
      // yields "false". Fields without one give an empty result and are skipped.
      if (const auto sql = f.defaultSql())
        withDefault.push_back(def.entityDB + "." + f.fieldDB + "=" + *sql);
    }
  }
  EXPECT_EQ(withDefault, std::vector<std::string>{"remote_connection.shared=false"});
}

// A capital letter becomes an underscore and its lower-case form, except at the start of the name,
// where the underscore is left out.
TEST(EntityDefinitionsTest, NamingRule) {
  EXPECT_EQ(toDbName("RunQueryJob"), "run_query_job");
  // A digit stays attached to the letter before it, so the break comes before Path and not around
  // the 3.
  EXPECT_EQ(toDbName("s3Path"), "s3_path");
  EXPECT_EQ(toDbName("bigQueryKey"), "big_query_key");
  // Neighbouring capitals are split one by one: the leading U and the R of Run give "u_run".
  // Constraint names depend on this.
  EXPECT_EQ(toDbName("URunBundleRunBid"), "u_run_bundle_run_bid");
}

}  // namespace
}  // namespace lumra::entity
