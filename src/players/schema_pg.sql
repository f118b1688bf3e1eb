-- The players table on a PostgreSQL server: schema.sql's table, with an
-- identity column in place of SQLite's rowid for the order in which the
-- records are visited. Names are compared byte for byte (COLLATE "C"), as
-- in the file. Created only by the database's initialisation, never by the
-- game.
--   id        the record's place in the table's order; assigned by the server
--   Name      the player's name, unique
--   Password  the Argon2id hash string, or "" for none
--   Cash      ten-thousandths (1000 is 10000000)
CREATE TABLE players (
  id       bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
  Name     text COLLATE "C" NOT NULL UNIQUE,
  Password text   NOT NULL DEFAULT '',
  Cash     bigint NOT NULL DEFAULT 0
);
