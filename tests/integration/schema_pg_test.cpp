// Schema commands against a real PostgreSQL: a fresh database per test process holding schemas
// whose names sort differently by bytes than by case, composite and multi-column keys, a column
// in two foreign keys, unique constraint vs unique index, expression indexes, checks, a
// self-reference and a cycle of three tables; views and partitioned parents stay out of the tree.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/schema/foreign_keys.hpp"
#include "core/schema/cell_reads.hpp"
#include "platform/pg/pg_c.hpp"
#include "platform/pg/pg_statement.hpp"
#include "tests/integration/schema_harness.hpp"

using namespace tessiva;
using namespace tessiva::test;

namespace {

// Statements run from top to bottom, so a referenced table comes before the one that names it:
// customers before orders, then orders and order_numbers before order_notes. The shop tables refer
// to one another in a ring, so no creation order would do, and their keys are added by ALTER TABLE
// once x, y and z exist. Adding and dropping "gone" leaves a dropped column in PostgreSQL's
// catalogue between b and c, which the expected tree must not show. The doubled quote in "we""ird"
// stands for one quote inside the name.
const std::vector<std::string> FIXTURE = {
    R"(CREATE SCHEMA "B")",
    R"(CREATE SCHEMA "a")",
    R"(CREATE SCHEMA "A")",
    "CREATE SCHEMA shop",
    "CREATE SCHEMA only_views",
    R"(CREATE TABLE "A".item (id integer PRIMARY KEY))",
    R"(CREATE TABLE "B".item (id integer))",
    R"(CREATE TABLE "a".item (id integer NOT NULL, note text DEFAULT 'x'))",
    "CREATE TABLE public.customers (id serial PRIMARY KEY, email text NOT NULL, name varchar(100), "
    "CONSTRAINT customers_email_key UNIQUE (email))",
    "CREATE UNIQUE INDEX customers_name_idx ON public.customers (name)",
    "CREATE INDEX customers_lower_email_idx ON public.customers (lower(email), id)",
    "CREATE INDEX customers_expr_idx ON public.customers ((lower(name)))",
    "CREATE TABLE public.orders (order_no integer NOT NULL, region integer NOT NULL, "
    "customer_id integer NOT NULL REFERENCES public.customers (id) ON DELETE CASCADE, total numeric(10,2) DEFAULT 0, "
    "CONSTRAINT orders_total_check CHECK (total >= 0), PRIMARY KEY (region, order_no))",
    "CREATE TABLE public.order_numbers (no integer PRIMARY KEY)",
    "CREATE TABLE public.order_notes (id integer PRIMARY KEY, o_region integer, o_no integer, body text, "
    "CONSTRAINT a_notes_order_fk FOREIGN KEY (o_region, o_no) REFERENCES public.orders (region, order_no), "
    "CONSTRAINT b_notes_no_fk FOREIGN KEY (o_no) REFERENCES public.order_numbers (no) ON UPDATE CASCADE)",
    "CREATE TABLE public.regions (id integer PRIMARY KEY, parent_id integer REFERENCES public.regions (id) ON DELETE SET NULL)",
    "CREATE TABLE public.no_pk (a integer, b text)",
    "ALTER TABLE public.no_pk ADD COLUMN gone integer",
    "ALTER TABLE public.no_pk DROP COLUMN gone",
    "ALTER TABLE public.no_pk ADD COLUMN c boolean NOT NULL DEFAULT true",
    R"(CREATE TABLE public."we""ird" (id integer))",
    "CREATE TABLE public.events (id integer, at date) PARTITION BY RANGE (at)",
    "CREATE TABLE public.events_2024 PARTITION OF public.events FOR VALUES FROM ('2024-01-01') TO ('2025-01-01')",
    "CREATE VIEW public.customer_emails AS SELECT email FROM public.customers",
    "CREATE VIEW only_views.v AS SELECT 1 AS one",
    "CREATE TABLE shop.x (id integer PRIMARY KEY, y_id integer)",
    "CREATE TABLE shop.y (id integer PRIMARY KEY, z_id integer)",
    "CREATE TABLE shop.z (id integer PRIMARY KEY, x_id integer)",
    "ALTER TABLE shop.x ADD CONSTRAINT x_y_fk FOREIGN KEY (y_id) REFERENCES shop.y (id)",
    "ALTER TABLE shop.y ADD CONSTRAINT y_z_fk FOREIGN KEY (z_id) REFERENCES shop.z (id)",
    "ALTER TABLE shop.z ADD CONSTRAINT z_x_fk FOREIGN KEY (x_id) REFERENCES shop.x (id) ON DELETE RESTRICT ON UPDATE SET DEFAULT",
};

// A fresh database filled with `fixture`, dropped when the object goes.
struct PgDatabase {
    // Empty unless a database was created. The destructor relies on this to know whether there is
    // something to drop.
    std::string name;
    // Empty means the database is ready. The constructor reports trouble here instead of throwing,
    // so a test has to look at it before using config().
    std::string error;
    // Connection outside the new database, kept for the object's whole life, because PostgreSQL
    // refuses to drop the database a session is connected to.
    std::optional<PostgresClient> admin;

    // Works in two connections: the first creates the database, the second goes into it and runs
    // the fixture. Whichever step fails first leaves its text in error and ends the work.
    explicit PgDatabase(const std::string& prefix, const std::vector<std::string>& fixture) {
        // The suite's set-up runs before any test body and so before TESSIVA_REQUIRE_ENV is
        // reached. Without a server it therefore has to come back quietly with an error noted.
        if (env_or_empty("TESSIVA_PG_HOST").empty()) {
            error = "test servers not running";
            return;
        }
        auto a = pg_open_config(server_config(DbType::postgres, "TESSIVA_PG_PORT_NOTLS"));
        if (!a) {
            error = a.error();
            return;
        }
        admin = *a;
        // The name is put between double quotes as it stands, here and in the DROP, so a prefix
        // must not contain a double quote.
        name = unique_name(prefix);
        if (auto r = pg_run_all(*admin, {"CREATE DATABASE \"" + name + "\""}); !r) {
            error = r.error();
            // Nothing was created, so the name is emptied to keep the destructor from issuing a
            // DROP for it.
            name.clear();
            return;
        }
        auto db = pg_open_config(config());
        if (!db) {
            error = db.error();
            return;
        }
        // The name stays set when a fixture statement fails, so the half-filled database is still
        // dropped by the destructor.
        if (auto r = pg_run_all(*db, fixture); !r) error = r.error();
    }
    // FORCE makes PostgreSQL end sessions still open in the database, which would otherwise block
    // the drop. That matters where a harness with a registered connection outlives this object, as
    // in EmptyDatabaseHasNoSchemas. The result is deliberately discarded, so a failed drop does
    // not fail a test.
    ~PgDatabase() {
        if (admin && !name.empty()) (void)pg_exec(*admin, "DROP DATABASE IF EXISTS \"" + name + "\" WITH (FORCE)");
    }
    // Same server and port as the admin connection, with just the database swapped. It is
    // meaningful once name is set, so the constructor calls it after CREATE DATABASE has
    // succeeded.
    ConnectionConfig config() const {
        auto c = server_config(DbType::postgres, "TESSIVA_PG_PORT_NOTLS");
        c.database = name;
        return c;
    }
};

// One database serves the whole suite while the command harness is new for each test. Tests here
// only read the shared database; a test that needs other contents builds its own PgDatabase, so
// the results do not depend on the order in which tests run.
class PgSchema : public ::testing::Test {
protected:
    // Owned by the suite: set before the first test and deleted after the last, so test bodies may
    // use it without a null check. A non-null pointer does not mean a usable database; db->error
    // tells that.
    static inline PgDatabase* db = nullptr;
    static void SetUpTestSuite() { db = new PgDatabase("tessiva_schema", FIXTURE); }
    static void TearDownTestSuite() {
        // Deleting the object is what drops the database on the server.
        delete db;
        db = nullptr;
    }
    // GoogleTest builds a new fixture object per test, so events and messages start empty. The
    // comparisons of whole logs below depend on that.
    CommandHarness h;

    // Opens the fixture database as "pg"; false (with a failure) when it cannot.
    bool open() {
        // A failed set-up shows up as a failure in each test that calls open(), not as one message
        // for the suite. ADD_FAILURE is used because the ASSERT macros return without a value and
        // cannot stand in a function returning bool; the caller has to return on false.
        if (!db->error.empty()) {
            ADD_FAILURE() << "fixture: " << db->error;
            return false;
        }
        // The id "pg" must match the connectionId that table_args and rel_args put in their
        // arguments.
        auto r = pg_register(h, "pg", db->config());
        if (!r) {
            ADD_FAILURE() << r.error();
            return false;
        }
        return true;
    }
};

// Parsing and dumping again strips the layout whitespace of the expected text but keeps its keys
// in the order written. Comparisons are therefore strict about key order as well as array order.
std::string compact(const char* pretty) { return OrderedJson::parse(pretty).dump(); }

// Stores the answer in a_ so that the command runs once, though the argument is used several
// times. A failed command ends the test through ASSERT_TRUE, despite the EXPECT in the macro's
// name, which also means it can be used only in functions returning void. The do/while wrapper
// makes it a single statement.
#define EXPECT_ANSWER(answer, expected_json)                 \
    do {                                                     \
        auto a_ = (answer);                                  \
        ASSERT_TRUE(a_.ok()) << a_.error();                  \
        EXPECT_EQ(a_.value(), compact(expected_json));       \
    } while (0)

// Compares the whole error text, not a part of it. When the command unexpectedly succeeds, its
// answer is printed and the test ends.
#define EXPECT_ERROR(answer, text)                           \
    do {                                                     \
        auto a_ = (answer);                                  \
        ASSERT_FALSE(a_.ok()) << a_.value();                 \
        EXPECT_EQ(a_.error(), text);                         \
    } while (0)

// Schemas are in byte order: "A" (65) and "B" (66) come before "a" (97), where a sort ignoring
// case would put "a" beside "A". The schema only_views and the partitioned parent events are
// absent, while the partition events_2024 is listed as a table. In this tree the primary key
// follows the table's column order: orders declares (region, order_no) but shows
// ["order_no","region"]. A table without a key has an empty array, not null.
const char* SCHEMA_TREE = R"J({"schemas":[
 {"name":"A","tables":[
   {"name":"item","columns":[{"name":"id","data_type":"integer","nullable":false,"default":null,"is_primary_key":true}],"primary_key":["id"]}]},
 {"name":"B","tables":[
   {"name":"item","columns":[{"name":"id","data_type":"integer","nullable":true,"default":null,"is_primary_key":false}],"primary_key":[]}]},
 {"name":"a","tables":[
   {"name":"item","columns":[
     {"name":"id","data_type":"integer","nullable":false,"default":null,"is_primary_key":false},
     {"name":"note","data_type":"text","nullable":true,"default":"'x'::text","is_primary_key":false}],"primary_key":[]}]},
 {"name":"public","tables":[
   {"name":"customers","columns":[
     {"name":"id","data_type":"integer","nullable":false,"default":"nextval('customers_id_seq'::regclass)","is_primary_key":true},
     {"name":"email","data_type":"text","nullable":false,"default":null,"is_primary_key":false},
     {"name":"name","data_type":"character varying(100)","nullable":true,"default":null,"is_primary_key":false}],"primary_key":["id"]},
   {"name":"events_2024","columns":[
     {"name":"id","data_type":"integer","nullable":true,"default":null,"is_primary_key":false},
     {"name":"at","data_type":"date","nullable":true,"default":null,"is_primary_key":false}],"primary_key":[]},
   {"name":"no_pk","columns":[
     {"name":"a","data_type":"integer","nullable":true,"default":null,"is_primary_key":false},
     {"name":"b","data_type":"text","nullable":true,"default":null,"is_primary_key":false},
     {"name":"c","data_type":"boolean","nullable":false,"default":"true","is_primary_key":false}],"primary_key":[]},
   {"name":"order_notes","columns":[
     {"name":"id","data_type":"integer","nullable":false,"default":null,"is_primary_key":true},
     {"name":"o_region","data_type":"integer","nullable":true,"default":null,"is_primary_key":false},
     {"name":"o_no","data_type":"integer","nullable":true,"default":null,"is_primary_key":false},
     {"name":"body","data_type":"text","nullable":true,"default":null,"is_primary_key":false}],"primary_key":["id"]},
   {"name":"order_numbers","columns":[
     {"name":"no","data_type":"integer","nullable":false,"default":null,"is_primary_key":true}],"primary_key":["no"]},
   {"name":"orders","columns":[
     {"name":"order_no","data_type":"integer","nullable":false,"default":null,"is_primary_key":true},
     {"name":"region","data_type":"integer","nullable":false,"default":null,"is_primary_key":true},
     {"name":"customer_id","data_type":"integer","nullable":false,"default":null,"is_primary_key":false},
     {"name":"total","data_type":"numeric(10,2)","nullable":true,"default":"0","is_primary_key":false}],"primary_key":["order_no","region"]},
   {"name":"regions","columns":[
     {"name":"id","data_type":"integer","nullable":false,"default":null,"is_primary_key":true},
     {"name":"parent_id","data_type":"integer","nullable":true,"default":null,"is_primary_key":false}],"primary_key":["id"]},
   {"name":"we\"ird","columns":[
     {"name":"id","data_type":"integer","nullable":true,"default":null,"is_primary_key":false}],"primary_key":[]}]},
 {"name":"shop","tables":[
   {"name":"x","columns":[
     {"name":"id","data_type":"integer","nullable":false,"default":null,"is_primary_key":true},
     {"name":"y_id","data_type":"integer","nullable":true,"default":null,"is_primary_key":false}],"primary_key":["id"]},
   {"name":"y","columns":[
     {"name":"id","data_type":"integer","nullable":false,"default":null,"is_primary_key":true},
     {"name":"z_id","data_type":"integer","nullable":true,"default":null,"is_primary_key":false}],"primary_key":["id"]},
   {"name":"z","columns":[
     {"name":"id","data_type":"integer","nullable":false,"default":null,"is_primary_key":true},
     {"name":"x_id","data_type":"integer","nullable":true,"default":null,"is_primary_key":false}],"primary_key":["id"]}]}
]})J";

// Checks the three outputs of a successful load: the answer, the progress events and the log. The
// count of 5 is A, B, a, public and shop.
TEST_F(PgSchema, SchemaTreeEventsAndLog) {
    TESSIVA_REQUIRE_ENV(host, "TESSIVA_PG_HOST");
    if (!open()) return;
    EXPECT_ANSWER(call_command(h, "get_schema", {{"connectionId", "pg"}}), SCHEMA_TREE);
    // Stops the test on a wrong count, so the indexing below stays within the vector.
    ASSERT_EQ(h.events.size(), 2u);
    EXPECT_EQ(h.events[0], (std::pair<std::string, std::string>{
                               "schema-progress", R"({"message":"Loading database schema...","phase":"loading"})"}));
    EXPECT_EQ(h.events[1],
              (std::pair<std::string, std::string>{"schema-progress", R"({"message":"Loaded 5 schemas","phase":"complete"})"}));
    // Compares the complete log, so it also requires that registering the connection in open()
    // writes no message.
    EXPECT_EQ(h.messages(), (std::vector<std::string>{"Loading schema for: pg", "Schema loaded: 5 schemas"}));
}

// Needs no server, so it has no environment check, uses a harness without connections and ignores
// db. It fixes the order inside get_schema: the loading event and the log line go out before the
// connection is looked up, and a failed lookup sends no closing event.
TEST_F(PgSchema, NotConnectedSendsOnlyLoading) {
    CommandHarness plain;
    EXPECT_ERROR(call_command(plain, "get_schema", {{"connectionId", "nope"}}), "Not connected");
    ASSERT_EQ(plain.events.size(), 1u);
    EXPECT_EQ(plain.events[0].second, R"({"message":"Loading database schema...","phase":"loading"})");
    EXPECT_EQ(plain.messages(), (std::vector<std::string>{"Loading schema for: nope"}));
    for (const char* cmd : {"get_table_structure", "get_table_row_count", "get_table_relationships"}) {
        // One argument set serves three commands, so each also gets keys meant for another, such
        // as depth for the row count. The expected error is still the missing connection.
        Json args = {{"connectionId", "nope"}, {"schema", "public"}, {"table", "t"}, {"includeInbound", false}, {"depth", 1}};
        EXPECT_ERROR(call_command(plain, cmd, args), "Not connected");
    }
}

// A schema appears in the tree only if it holds a table: public is empty here and only_views has
// just a view, so neither is listed. An empty result is still a success, with both progress events
// and a count of 0.
TEST_F(PgSchema, EmptyDatabaseHasNoSchemas) {
    TESSIVA_REQUIRE_ENV(host, "TESSIVA_PG_HOST");
    // A local object, so its database is dropped at the end of the body, while the harness h is a
    // fixture member and is destroyed later.
    PgDatabase empty("tessiva_schema_empty", {"CREATE SCHEMA only_views", "CREATE VIEW only_views.v AS SELECT 1 AS one"});
    ASSERT_TRUE(empty.error.empty()) << empty.error;
    // Registers directly, because open() would connect "pg" to the shared database.
    ASSERT_TRUE(pg_register(h, "pg", empty.config()).ok());
    EXPECT_ANSWER(call_command(h, "get_schema", {{"connectionId", "pg"}}), R"({"schemas":[]})");
    ASSERT_EQ(h.events.size(), 2u);
    EXPECT_EQ(h.events[1].second, R"({"message":"Loaded 0 schemas","phase":"complete"})");
    EXPECT_EQ(h.messages().back(), "Schema loaded: 0 schemas");
}

// Arguments for the table commands on the connection registered as "pg". Names are passed raw,
// without SQL quoting.
Json table_args(const std::string& schema, const std::string& table) {
    return {{"connectionId", "pg"}, {"schema", schema}, {"table", table}};
}

// A column's is_unique reflects a unique constraint: email has one and is true, while name has
// just a unique index and stays false, as does the primary key column id. The index entries carry
// their own is_unique. Expressions are left out of an index's columns, so the index on
// (lower(email), id) shows ["id"], and customers_expr_idx, which has nothing but an expression, is
// not listed. That gives 4 indexes out of the 5 on the table.
TEST_F(PgSchema, StructureOfCustomersUniqueConstraintVersusIndex) {
    TESSIVA_REQUIRE_ENV(host, "TESSIVA_PG_HOST");
    if (!open()) return;
    EXPECT_ANSWER(call_command(h, "get_table_structure", table_args("public", "customers")), R"J({
 "schema":"public","table":"customers",
 "columns":[
  {"name":"id","data_type":"integer","nullable":false,"default":"nextval('customers_id_seq'::regclass)",
   "is_primary_key":true,"is_foreign_key":false,"is_unique":false,"foreign_key_ref":null},
  {"name":"email","data_type":"text","nullable":false,"default":null,
   "is_primary_key":false,"is_foreign_key":false,"is_unique":true,"foreign_key_ref":null},
  {"name":"name","data_type":"character varying(100)","nullable":true,"default":null,
   "is_primary_key":false,"is_foreign_key":false,"is_unique":false,"foreign_key_ref":null}],
 "primary_key":{"name":"customers_pkey","columns":["id"]},
 "foreign_keys":[],
 "indexes":[
  {"name":"customers_email_key","columns":["email"],"is_unique":true,"is_primary":false,"index_type":"btree"},
  {"name":"customers_lower_email_idx","columns":["id"],"is_unique":false,"is_primary":false,"index_type":"btree"},
  {"name":"customers_name_idx","columns":["name"],"is_unique":true,"is_primary":false,"index_type":"btree"},
  {"name":"customers_pkey","columns":["id"],"is_unique":true,"is_primary":true,"index_type":"btree"}],
 "check_constraints":[]})J");
    EXPECT_EQ(h.messages(), (std::vector<std::string>{"Loading table structure for: public.customers",
                                                      "Table structure loaded: 3 columns, 0 foreign keys, 4 indexes"}));
}

// The columns follow the table, but the key keeps its declared order, region before order_no,
// unlike in the schema tree. Names such as orders_customer_id_fkey are PostgreSQL's defaults for
// unnamed constraints. The check is expected as the server prints it, so the declared "total >= 0"
// comes back with a cast, (0)::numeric.
TEST_F(PgSchema, StructureOfOrdersCompositeKeyCascadeAndCheck) {
    TESSIVA_REQUIRE_ENV(host, "TESSIVA_PG_HOST");
    if (!open()) return;
    EXPECT_ANSWER(call_command(h, "get_table_structure", table_args("public", "orders")), R"J({
 "schema":"public","table":"orders",
 "columns":[
  {"name":"order_no","data_type":"integer","nullable":false,"default":null,
   "is_primary_key":true,"is_foreign_key":false,"is_unique":false,"foreign_key_ref":null},
  {"name":"region","data_type":"integer","nullable":false,"default":null,
   "is_primary_key":true,"is_foreign_key":false,"is_unique":false,"foreign_key_ref":null},
  {"name":"customer_id","data_type":"integer","nullable":false,"default":null,
   "is_primary_key":false,"is_foreign_key":true,"is_unique":false,
   "foreign_key_ref":{"schema":"public","table":"customers","column":"id","on_delete":"CASCADE","on_update":"NO ACTION"}},
  {"name":"total","data_type":"numeric(10,2)","nullable":true,"default":"0",
   "is_primary_key":false,"is_foreign_key":false,"is_unique":false,"foreign_key_ref":null}],
 "primary_key":{"name":"orders_pkey","columns":["region","order_no"]},
 "foreign_keys":[
  {"name":"orders_customer_id_fkey","columns":["customer_id"],"referenced_schema":"public","referenced_table":"customers",
   "referenced_columns":["id"],"on_delete":"CASCADE","on_update":"NO ACTION"}],
 "indexes":[
  {"name":"orders_pkey","columns":["region","order_no"],"is_unique":true,"is_primary":true,"index_type":"btree"}],
 "check_constraints":[{"name":"orders_total_check","definition":"CHECK ((total >= (0)::numeric))"}]})J");
}

// The column o_no belongs to both foreign keys, but a column has room for one foreign_key_ref. The
// expected one is order_numbers.no from b_notes_no_fk, the later of the two by constraint name;
// the a_ and b_ prefixes make that order definite. The foreign_keys list still shows both, and in
// the two-column key o_region pairs with region and o_no with order_no by position.
TEST_F(PgSchema, StructureOfNotesTwoColumnKeyAndColumnInTwoKeys) {
    TESSIVA_REQUIRE_ENV(host, "TESSIVA_PG_HOST");
    if (!open()) return;
    EXPECT_ANSWER(call_command(h, "get_table_structure", table_args("public", "order_notes")), R"J({
 "schema":"public","table":"order_notes",
 "columns":[
  {"name":"id","data_type":"integer","nullable":false,"default":null,
   "is_primary_key":true,"is_foreign_key":false,"is_unique":false,"foreign_key_ref":null},
  {"name":"o_region","data_type":"integer","nullable":true,"default":null,
   "is_primary_key":false,"is_foreign_key":true,"is_unique":false,
   "foreign_key_ref":{"schema":"public","table":"orders","column":"region","on_delete":"NO ACTION","on_update":"NO ACTION"}},
  {"name":"o_no","data_type":"integer","nullable":true,"default":null,
   "is_primary_key":false,"is_foreign_key":true,"is_unique":false,
   "foreign_key_ref":{"schema":"public","table":"order_numbers","column":"no","on_delete":"NO ACTION","on_update":"CASCADE"}},
  {"name":"body","data_type":"text","nullable":true,"default":null,
   "is_primary_key":false,"is_foreign_key":false,"is_unique":false,"foreign_key_ref":null}],
 "primary_key":{"name":"order_notes_pkey","columns":["id"]},
 "foreign_keys":[
  {"name":"a_notes_order_fk","columns":["o_region","o_no"],"referenced_schema":"public","referenced_table":"orders",
   "referenced_columns":["region","order_no"],"on_delete":"NO ACTION","on_update":"NO ACTION"},
  {"name":"b_notes_no_fk","columns":["o_no"],"referenced_schema":"public","referenced_table":"order_numbers",
   "referenced_columns":["no"],"on_delete":"NO ACTION","on_update":"CASCADE"}],
 "indexes":[
  {"name":"order_notes_pkey","columns":["id"],"is_unique":true,"is_primary":true,"index_type":"btree"}],
 "check_constraints":[]})J");
    // The log uses the plural whatever the number, hence "1 indexes".
    EXPECT_EQ(h.messages().back(), "Table structure loaded: 4 columns, 2 foreign keys, 1 indexes");
}

// A name that is not an ordinary table gives a successful answer with nothing in it, not an error.
// A caller therefore cannot tell a missing table from a view or a partitioned parent by this
// command.
TEST_F(PgSchema, StructureOfMissingViewAndPartitionedParent) {
    TESSIVA_REQUIRE_ENV(host, "TESSIVA_PG_HOST");
    if (!open()) return;
    // The pair nowhere.customers uses a table name that exists in public, so it would return
    // columns if the schema were ignored in the lookup.
    for (auto [schema, table] : std::vector<std::pair<std::string, std::string>>{
             {"public", "missing"}, {"nowhere", "customers"}, {"public", "customer_emails"}, {"public", "events"}}) {
        // Built in code because the names vary, with the keys in the order the command writes
        // them. Here a missing primary key is null, while the lists are empty arrays.
        std::string expected = OrderedJson{{"schema", schema},         {"table", table},  {"columns", OrderedJson::array()},
                                           {"primary_key", nullptr},   {"foreign_keys", OrderedJson::array()},
                                           {"indexes", OrderedJson::array()}, {"check_constraints", OrderedJson::array()}}
                                   .dump();
        auto a = call_command(h, "get_table_structure", table_args(schema, table));
        ASSERT_TRUE(a.ok()) << a.error();
        EXPECT_EQ(*a, expected) << schema << "." << table;
    }
}

// Depth is a plain int, and one test replaces the value afterwards to send numbers and types the
// command must refuse.
Json rel_args(const std::string& schema, const std::string& table, int depth, bool inbound) {
    return {{"connectionId", "pg"}, {"schema", schema}, {"table", table}, {"includeInbound", inbound}, {"depth", depth}};
}

// Expected JSON for one foreign key of the shop ring. Both schemas and the target column id are
// fixed because the three keys share them. The inner braces around from_col and "id" make arrays
// of one element, as the command returns column lists even for a single column.
std::string edge(const char* from_table, const char* from_col, const char* to_table, const char* name,
                 const char* on_delete = "NO ACTION", const char* on_update = "NO ACTION") {
    return OrderedJson{{"from_schema", "shop"},   {"from_table", from_table}, {"from_columns", {from_col}},
                       {"to_schema", "shop"},     {"to_table", to_table},     {"to_columns", {"id"}},
                       {"constraint_name", name}, {"on_delete", on_delete},   {"on_update", on_update}}
        .dump();
}

// Walks the ring x -> y -> z -> x from x at several depths. Nodes appear once, in the order they
// are found, but an edge is written again each time a table at either of its ends is expanded. The
// end of the walk comes from having no new tables left, not from the depth alone.
TEST_F(PgSchema, RelationshipsAroundACycle) {
    TESSIVA_REQUIRE_ENV(host, "TESSIVA_PG_HOST");
    if (!open()) return;
    const std::string x_y = edge("x", "y_id", "y", "x_y_fk");
    const std::string y_z = edge("y", "z_id", "z", "y_z_fk");
    const std::string z_x = edge("z", "x_id", "x", "z_x_fk", "RESTRICT", "SET DEFAULT");
    const std::string nx = R"({"schema":"shop","table":"x"})", ny = R"({"schema":"shop","table":"y"})",
                      nz = R"({"schema":"shop","table":"z"})";
    // The nodes and edges are JSON fragments already joined by commas, ready to go between the
    // brackets of the expected answer.
    struct Case {
        int depth;
        bool inbound;
        std::string nodes, edges, log;
    };
    // Depth counts how many rounds of tables are expanded, so 0 gives the centre alone. At depth 2
    // with inbound keys, x yields x_y and z_x, then y yields y_z and x_y, then z yields z_x and
    // y_z: 6 edges for 3 keys. At 255 outbound, z leads back to x, which is already known, so the
    // walk ends with 3 edges.
    for (const Case& c : std::vector<Case>{
             {0, false, nx, "", "Relationships loaded: 1 nodes, 0 edges"},
             {0, true, nx, "", "Relationships loaded: 1 nodes, 0 edges"},
             {1, false, nx + "," + ny, x_y, "Relationships loaded: 2 nodes, 1 edges"},
             {1, true, nx + "," + ny + "," + nz, x_y + "," + z_x, "Relationships loaded: 3 nodes, 2 edges"},
             {2, false, nx + "," + ny + "," + nz, x_y + "," + y_z, "Relationships loaded: 3 nodes, 2 edges"},
             {2, true, nx + "," + ny + "," + nz, x_y + "," + z_x + "," + y_z + "," + x_y + "," + z_x + "," + y_z,
              "Relationships loaded: 3 nodes, 6 edges"},
             {255, false, nx + "," + ny + "," + nz, x_y + "," + y_z + "," + z_x, "Relationships loaded: 3 nodes, 3 edges"},
         }) {
        auto a = call_command(h, "get_table_relationships", rel_args("shop", "x", c.depth, c.inbound));
        ASSERT_TRUE(a.ok()) << a.error();
        EXPECT_EQ(*a, R"({"center_table":{"schema":"shop","table":"x"},"nodes":[)" + c.nodes + R"(],"edges":[)" + c.edges + "]}")
            << "depth " << c.depth << " inbound " << c.inbound;
        // The harness is shared by the cases and its log keeps growing, so the check looks at the
        // last two messages.
        auto logs = h.messages();
        ASSERT_GE(logs.size(), 2u);
        EXPECT_EQ(logs[logs.size() - 2], "Loading relationships for: shop.x (depth=" + std::to_string(c.depth) +
                                             ", inbound=" + (c.inbound ? "true" : "false") + ")");
        EXPECT_EQ(logs.back(), c.log);
    }
}

// A self-reference adds an edge but no second node. With inbound keys the same edge comes twice,
// once as a key leaving regions and once as a key arriving there. Depth 2 adds nothing more, since
// the only table reached is the centre itself.
TEST_F(PgSchema, RelationshipsOfSelfReferenceAndTwoColumnKey) {
    TESSIVA_REQUIRE_ENV(host, "TESSIVA_PG_HOST");
    if (!open()) return;
    const std::string self =
        R"({"from_schema":"public","from_table":"regions","from_columns":["parent_id"],"to_schema":"public","to_table":"regions",)"
        R"("to_columns":["id"],"constraint_name":"regions_parent_id_fkey","on_delete":"SET NULL","on_update":"NO ACTION"})";
    const std::string regions = R"({"center_table":{"schema":"public","table":"regions"},"nodes":[{"schema":"public","table":"regions"}],"edges":[)";
    auto out_only = call_command(h, "get_table_relationships", rel_args("public", "regions", 1, false));
    ASSERT_TRUE(out_only.ok()) << out_only.error();
    EXPECT_EQ(*out_only, regions + self + "]}");
    auto both = call_command(h, "get_table_relationships", rel_args("public", "regions", 2, true));
    ASSERT_TRUE(both.ok()) << both.error();
    EXPECT_EQ(*both, regions + self + "," + self + "]}");

    // Outbound keys come before inbound ones, so customers precedes order_notes in both lists. The
    // table order_numbers is missing because it is reached through order_notes, one step beyond
    // depth 1.
    EXPECT_ANSWER(call_command(h, "get_table_relationships", rel_args("public", "orders", 1, true)), R"J({
 "center_table":{"schema":"public","table":"orders"},
 "nodes":[{"schema":"public","table":"orders"},{"schema":"public","table":"customers"},{"schema":"public","table":"order_notes"}],
 "edges":[
  {"from_schema":"public","from_table":"orders","from_columns":["customer_id"],"to_schema":"public","to_table":"customers",
   "to_columns":["id"],"constraint_name":"orders_customer_id_fkey","on_delete":"CASCADE","on_update":"NO ACTION"},
  {"from_schema":"public","from_table":"order_notes","from_columns":["o_region","o_no"],"to_schema":"public","to_table":"orders",
   "to_columns":["region","order_no"],"constraint_name":"a_notes_order_fk","on_delete":"NO ACTION","on_update":"NO ACTION"}]})J");

    // The centre is put in the nodes without a check that it exists, so an unknown table gives one
    // node and no edges.
    EXPECT_ANSWER(call_command(h, "get_table_relationships", rel_args("public", "missing", 3, true)),
                  R"({"center_table":{"schema":"public","table":"missing"},"nodes":[{"schema":"public","table":"missing"}],"edges":[]})");
}

// The foreign-key reader: a key reads the same from its referencing and its referenced table,
// columns paired by position, actions as words, keys by constraint name.
TEST_F(PgSchema, ForeignKeysReadTheSameFromEitherSide) {
    // Calls read_foreign_keys directly instead of going through a command, so it opens its own
    // client and leaves the harness alone.
    TESSIVA_REQUIRE_ENV(host, "TESSIVA_PG_HOST");
    ASSERT_TRUE(db->error.empty()) << db->error;
    auto client = pg_open_config(db->config());
    ASSERT_TRUE(client.ok()) << client.error();
    auto list = [](const std::vector<std::string>& v) {
        std::string out;
        for (auto& s : v) out += (out.empty() ? "" : ",") + s;
        return out;
    };
    // Turns each key into one line such as "z_x_fk shop.z(x_id) -> shop.x(id) RESTRICT/SET
    // DEFAULT", so a mismatch is readable. The lambda returns a value, so it cannot use ASSERT; on
    // an error it records a failure and returns an empty list.
    auto read = [&](const char* schema, const char* table, ForeignKeySide side) {
        auto rows = run_sync(read_foreign_keys(*client, schema, table, side, "Failed: "));
        EXPECT_TRUE(rows.ok()) << rows.error();
        std::vector<std::string> out;
        if (!rows) return out;
        for (auto& r : *rows) {
            out.push_back(r.constraint_name + " " + r.from_schema + "." + r.from_table + "(" + list(r.from_columns) + ") -> " +
                          r.to_schema + "." + r.to_table + "(" + list(r.to_columns) + ") " + r.on_delete + "/" + r.on_update);
        }
        return out;
    };
    // These strings are reused below for both sides of a key, which is how the test proves that
    // the two directions read alike.
    const std::string notes_orders = "a_notes_order_fk public.order_notes(o_region,o_no) -> public.orders(region,order_no) NO ACTION/NO ACTION";
    const std::string notes_numbers = "b_notes_no_fk public.order_notes(o_no) -> public.order_numbers(no) NO ACTION/CASCADE";
    const std::string z_x = "z_x_fk shop.z(x_id) -> shop.x(id) RESTRICT/SET DEFAULT";
    struct Case {
        const char* schema;
        const char* table;
        ForeignKeySide side;
        std::vector<std::string> keys;
    };
    // The referenced side of order_notes is empty although the table has two keys of its own, so
    // the sides must not be mixed. A missing table gives no keys and no error.
    const std::vector<Case> cases = {
        {"public", "order_notes", ForeignKeySide::referencing, {notes_orders, notes_numbers}},
        {"public", "orders", ForeignKeySide::referenced, {notes_orders}},
        {"public", "order_numbers", ForeignKeySide::referenced, {notes_numbers}},
        {"public", "order_notes", ForeignKeySide::referenced, {}},
        {"shop", "z", ForeignKeySide::referencing, {z_x}},
        {"shop", "x", ForeignKeySide::referenced, {z_x}},
        {"public", "missing", ForeignKeySide::referencing, {}},
    };
    for (auto& c : cases) {
        EXPECT_EQ(read(c.schema, c.table, c.side), c.keys)
            << c.schema << "." << c.table << (c.side == ForeignKeySide::referencing ? " referencing" : " referenced");
    }
}

// The accepted range is 0 to 255, whose ends RelationshipsAroundACycle uses. The values here are
// one above, one below, a fraction and a number sent as a string. The connection is open, so a
// refusal cannot be put down to "Not connected".
TEST_F(PgSchema, DepthOutsideItsRangeIsRejectedBeforeTheBody) {
    TESSIVA_REQUIRE_ENV(host, "TESSIVA_PG_HOST");
    if (!open()) return;
    for (Json depth : {Json(256), Json(-1), Json(1.5), Json("1")}) {
        Json args = rel_args("shop", "x", 0, false);
        args["depth"] = depth;
        auto a = call_command(h, "get_table_relationships", args);
        EXPECT_FALSE(a.ok()) << depth;
    }
    // The command logs "Loading relationships for" when it runs, so an empty log shows that the
    // arguments were refused before that.
    EXPECT_TRUE(h.messages().empty());
}

// Catalogue values come from the runner as Cells of the kind the converter gives their type (name,
// "char", varchar as text; arrays as their text); a mismatch or an unexpected NULL names the column.
TEST(PgTypedReads, MismatchesAndNullsNameTheColumn) {
    // The query selects constants and touches no table, so the connection from server_config is
    // enough and no database is created.
    TESSIVA_REQUIRE_ENV(host, "TESSIVA_PG_HOST");
    auto c = pg_open_config(server_config(DbType::postgres, "TESSIVA_PG_PORT_NOTLS"));
    ASSERT_TRUE(c.ok()) << c.error();
    // Nine columns, indexed 0 to 8, one for each kind of value checked below; the comments in the
    // errors count from 0 too.
    auto res = run_sync(pg_collect(*c, "SELECT 7::int4, NULL::text, 'n'::name, true, 42::bigint, ARRAY['a b', 'c']::name[], "
                                   "ARRAY['x', NULL]::text[], 'x'::varchar, 'r'::\"char\""));
    ASSERT_TRUE(res.ok()) << res.error();
    ASSERT_EQ(res->rows.size(), 1u);
    const CellRow& r = res->rows.front();
    EXPECT_EQ(cell_text(r, 0).error(), "error retrieving column 0: cannot read an integer value as text");
    EXPECT_EQ(cell_text(r, 1).error(), "error retrieving column 1: unexpected null value");
    // The arrow passes through the result to the optional inside: a NULL is a successful read
    // without a value here, while cell_text on the same column is an error.
    EXPECT_FALSE(cell_opt_text(r, 1)->has_value());
    EXPECT_EQ(*cell_text(r, 2), "n");
    EXPECT_EQ(cell_bool(r, 2).error(), "error retrieving column 2: cannot read a text value as boolean");
    EXPECT_TRUE(*cell_bool(r, 3));
    EXPECT_EQ(*cell_int64(r, 4), 42);
    // An int4 value can be read as a 64-bit integer, so one reader serves both widths.
    EXPECT_EQ(*cell_int64(r, 0), 7);
    EXPECT_EQ(cell_int64(r, 2).error(), "error retrieving column 2: cannot read a text value as integer");
    // PostgreSQL prints this array as {"a b",c}, quoting the element with a space, so the reader
    // has to handle quoted and bare elements in one value.
    EXPECT_EQ(*cell_text_array(r, 5), (std::vector<std::string>{"a b", "c"}));
    EXPECT_EQ(cell_text_array(r, 6).error(), "error retrieving column 6: unexpected null array element");
    // Arrays arrive as text, so a plain varchar passes the type check and is refused later, when x
    // turns out not to have the form of an array.
    EXPECT_EQ(cell_text_array(r, 7).error(), "error retrieving column 7: malformed array value");
    EXPECT_EQ(*cell_text(r, 7), "x");
    EXPECT_EQ(*cell_text(r, 8), "r");
    // Column 9 is one past the last, which gives an error instead of a read beyond the row.
    EXPECT_EQ(cell_text(r, 9).error(), "error retrieving column 9: no such column");
}

// Row counts need tables nobody analysed: a database of their own.
const std::vector<std::string> COUNT_FIXTURE = {
    "CREATE TABLE public.counted (n integer)",
    "INSERT INTO public.counted VALUES (1), (2), (3)",
    R"(CREATE TABLE public."quo""ted" (n integer))",
    R"(INSERT INTO public."quo""ted" VALUES (1), (2))",
    R"(CREATE SCHEMA "Sch""ema")",
    R"(CREATE TABLE "Sch""ema"."it's\x" (n integer))",
    R"(INSERT INTO "Sch""ema"."it's\x" VALUES (1))",
};

// Follows one table from unknown estimate to exact count to analysed estimate, then tries awkward
// names and a missing table. The steps share one log and one database, so their order matters.
TEST(PgRowCount, EstimatesExactCountsAndErrors) {
    TESSIVA_REQUIRE_ENV(host, "TESSIVA_PG_HOST");
    PgDatabase db("tessiva_rowcount", COUNT_FIXTURE);
    ASSERT_TRUE(db.error.empty()) << db.error;
    // Declared after db and so destroyed before it, which lets the harness go before the database
    // is dropped.
    CommandHarness h;
    ASSERT_TRUE(pg_register(h, "pg", db.config()).ok());
    // Leaves the "exact" key out when given a discarded value. A separate marker is needed because
    // null is itself one of the inputs under test.
    auto count = [&](const std::string& schema, const std::string& table, Json exact) {
        Json args = {{"connectionId", "pg"}, {"schema", schema}, {"table", table}};
        if (!exact.is_discarded()) args["exact"] = exact;
        return call_command(h, "get_table_row_count", args);
    };
    const Json absent = Json(Json::value_t::discarded);

    // False, absent and null all choose the estimate. The -1 means that the server has no figure
    // yet, not that the table is empty: it holds 3 rows.
    EXPECT_ANSWER(count("public", "counted", false), R"({"count":-1,"is_estimate":true})");
    EXPECT_ANSWER(count("public", "counted", absent), R"({"count":-1,"is_estimate":true})");
    EXPECT_ANSWER(count("public", "counted", nullptr), R"({"count":-1,"is_estimate":true})");
    EXPECT_ANSWER(count("public", "counted", true), R"({"count":3,"is_estimate":false})");
    EXPECT_EQ(h.messages(), (std::vector<std::string>{
                                "Getting estimated row count for public.counted", "Row count: -1 (estimate)",
                                "Getting estimated row count for public.counted", "Row count: -1 (estimate)",
                                "Getting estimated row count for public.counted", "Row count: -1 (estimate)",
                                "Getting exact row count for public.counted", "Row count: 3 (exact)"}));

    // Gathers statistics over a separate connection. The estimate then moves from -1 to 3, yet
    // is_estimate stays true because the number still comes from statistics and not from counting.
    ASSERT_TRUE(pg_run_all(*pg_open_config(db.config()), {"ANALYZE public.counted"}).ok());
    EXPECT_ANSWER(count("public", "counted", false), R"({"count":3,"is_estimate":true})");

    // The C++ strings hold the bare names, quo"ted and it's\x, so the command has to do the
    // quoting itself. The second name is tried with both kinds of count.
    EXPECT_ANSWER(count("public", "quo\"ted", true), R"({"count":2,"is_estimate":false})");
    EXPECT_ANSWER(count("Sch\"ema", "it's\\x", true), R"({"count":1,"is_estimate":false})");
    EXPECT_ANSWER(count("Sch\"ema", "it's\\x", false), R"({"count":-1,"is_estimate":true})");

    // Empties the log so that the last comparison sees just the two failing calls.
    h.state.clear_logs();
    // The estimate looks the table up and finds no row, which is reported as an error, unlike the
    // -1 of a table that exists but was not analysed.
    EXPECT_ERROR(count("public", "missing", false), "Failed to get row count: the statement returned no row");
    auto exact_missing = count("public", "missing", true);
    ASSERT_FALSE(exact_missing.ok());
    // A position of 0 from rfind with start 0 means that the text begins with this prefix. The
    // rest is the server's own message, so just the telling part of it is searched for.
    EXPECT_EQ(exact_missing.error().rfind("Failed to get exact row count: ", 0), 0u) << exact_missing.error();
    EXPECT_NE(exact_missing.error().find(R"(relation "public.missing" does not exist)"), std::string::npos)
        << exact_missing.error();
    // Each failed call leaves its opening line and no "Row count" line after it.
    EXPECT_EQ(h.messages(), (std::vector<std::string>{"Getting estimated row count for public.missing",
                                                      "Getting exact row count for public.missing"}));
}

}  // namespace
