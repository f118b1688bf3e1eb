-- The race history on a PostgreSQL server: history.sql's tables, columns and
-- running totals (see there for what each column holds). The database's
-- initialisation creates them after players; the game never does.
-- Differences from the file, each for a reason:
--   - Id columns are identities, assigned by the server.
--   - Names compare byte for byte (COLLATE "C"), as in the file.
--   - A bet's race must exist; deleting a race deletes its bets (and the
--     totals follow), where a file keeps them without their race.
--   - The totals are kept per statement, from the rows it added and removed:
--     the server fires row triggers only after the whole statement, so a
--     row trigger could not tell whether a deleted bet was the race's last.
--   - winner_totals has a row per winner and server session (Session, its
--     pg_backend_pid()), summed when read: every race is counted there, and
--     with one row per winner every desktop's race insert would wait for any
--     other desktop's uncommitted race with that winner. A session's first
--     race folds in the rows of sessions that have ended.

CREATE TABLE races (
  Id        bigint  GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
  StartedAt bigint  NOT NULL,
  Seed      bigint  NOT NULL,
  Winner    integer NOT NULL CHECK (Winner BETWEEN 0 AND 3),
  Ticks     integer NOT NULL CHECK (Ticks >= 1),
  Token     text    UNIQUE
);

CREATE TABLE bets (
  Id         bigint  GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
  RaceId     bigint  NOT NULL REFERENCES races (Id) ON DELETE CASCADE,
  Player     text    COLLATE "C" NOT NULL,
  Colour     text    NOT NULL,
  Stake      text    NOT NULL,
  Won        integer NOT NULL CHECK (Won IN (0, 1)),
  CashBefore bigint  NOT NULL,
  CashAfter  bigint  NOT NULL,
  Seat       integer CHECK (Seat IN (1, 2)),
  UNIQUE (RaceId, Seat)
);
CREATE INDEX bets_by_race ON bets (RaceId);
CREATE INDEX bets_by_player ON bets (Player, RaceId);

CREATE TABLE player_totals (
  Player text   COLLATE "C" PRIMARY KEY,
  Races  bigint NOT NULL,
  Wins   bigint NOT NULL,
  Losses bigint NOT NULL,
  Net    bigint NOT NULL
);
CREATE TABLE winner_totals (
  Winner  integer NOT NULL,
  Session integer NOT NULL DEFAULT 0,
  Races   bigint  NOT NULL,
  PRIMARY KEY (Winner, Session)
);

-- The statistics window's standings, highest cash first and ties in the
-- table's order, read a screenful at a time.
CREATE INDEX players_by_cash ON players (Cash DESC, id);

-- winner_totals by the races a statement added and removed (an update
-- removes the old row and adds the new one), in this session's rows. The
-- rows of ended sessions are folded in only when no one holds them.
CREATE FUNCTION winner_totals_apply(added races[], removed races[]) RETURNS void
LANGUAGE plpgsql AS $$
BEGIN
  WITH folded AS (
    DELETE FROM winner_totals AS w
    WHERE NOT EXISTS (SELECT 1 FROM winner_totals WHERE Session = pg_backend_pid())
      AND w.ctid IN (SELECT ctid FROM winner_totals
                     WHERE Session <> pg_backend_pid()
                       AND Session NOT IN (SELECT pid FROM pg_stat_activity WHERE pid IS NOT NULL)
                     FOR UPDATE SKIP LOCKED)
    RETURNING Winner, Races)
  INSERT INTO winner_totals AS t (Winner, Session, Races)
    SELECT Winner, pg_backend_pid(), SUM(n)
    FROM (SELECT Winner, 1 AS n FROM unnest(added)
          UNION ALL SELECT Winner, -1 FROM unnest(removed)
          UNION ALL SELECT Winner, Races FROM folded) AS c
    GROUP BY Winner HAVING SUM(n) <> 0
  ON CONFLICT (Winner, Session) DO UPDATE SET Races = t.Races + excluded.Races;
END
$$;

-- player_totals likewise. A race counts for a player while at least one bet
-- of the player on it is left: for each (Player, RaceId) the statement
-- touched, it counted before when such a bet was removed or is still there
-- from before, and counts now when one is there now.
CREATE FUNCTION player_totals_apply(added bets[], removed bets[]) RETURNS void
LANGUAGE plpgsql AS $$
BEGIN
  WITH a AS (SELECT * FROM unnest(added)),
       r AS (SELECT * FROM unnest(removed)),
       pairs AS (SELECT Player, RaceId FROM a UNION SELECT Player, RaceId FROM r),
       raced AS (
         SELECT p.Player,
                SUM((EXISTS (SELECT 1 FROM bets AS b WHERE b.Player = p.Player AND b.RaceId = p.RaceId))::int
                    - (EXISTS (SELECT 1 FROM bets AS b WHERE b.Player = p.Player AND b.RaceId = p.RaceId
                                 AND b.Id NOT IN (SELECT Id FROM a))
                       OR EXISTS (SELECT 1 FROM r WHERE r.Player = p.Player AND r.RaceId = p.RaceId))::int) AS n
         FROM pairs AS p GROUP BY p.Player),
       changed AS (
         SELECT Player, Won, 1 - Won AS Lost, CashAfter - CashBefore AS Net FROM a
         UNION ALL SELECT Player, -Won, Won - 1, CashBefore - CashAfter FROM r)
  INSERT INTO player_totals AS t (Player, Races, Wins, Losses, Net)
    SELECT c.Player, MAX(raced.n), SUM(c.Won), SUM(c.Lost), SUM(c.Net)
    FROM changed AS c JOIN raced ON raced.Player = c.Player GROUP BY c.Player
  ON CONFLICT (Player) DO UPDATE SET Races = t.Races + excluded.Races, Wins = t.Wins + excluded.Wins,
    Losses = t.Losses + excluded.Losses, Net = t.Net + excluded.Net;
END
$$;

CREATE FUNCTION races_counted() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  IF TG_OP = 'INSERT' THEN
    PERFORM winner_totals_apply(ARRAY(SELECT n::races FROM new_races AS n), '{}');
  ELSIF TG_OP = 'DELETE' THEN
    PERFORM winner_totals_apply('{}', ARRAY(SELECT o::races FROM old_races AS o));
  ELSE
    PERFORM winner_totals_apply(ARRAY(SELECT n::races FROM new_races AS n),
                                ARRAY(SELECT o::races FROM old_races AS o));
  END IF;
  RETURN NULL;
END
$$;
CREATE TRIGGER races_counted AFTER INSERT ON races
  REFERENCING NEW TABLE AS new_races FOR EACH STATEMENT EXECUTE FUNCTION races_counted();
CREATE TRIGGER races_uncounted AFTER DELETE ON races
  REFERENCING OLD TABLE AS old_races FOR EACH STATEMENT EXECUTE FUNCTION races_counted();
CREATE TRIGGER races_recounted AFTER UPDATE ON races
  REFERENCING OLD TABLE AS old_races NEW TABLE AS new_races FOR EACH STATEMENT EXECUTE FUNCTION races_counted();

CREATE FUNCTION bets_counted() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  IF TG_OP = 'INSERT' THEN
    PERFORM player_totals_apply(ARRAY(SELECT n::bets FROM new_bets AS n), '{}');
  ELSIF TG_OP = 'DELETE' THEN
    PERFORM player_totals_apply('{}', ARRAY(SELECT o::bets FROM old_bets AS o));
  ELSE
    PERFORM player_totals_apply(ARRAY(SELECT n::bets FROM new_bets AS n),
                                ARRAY(SELECT o::bets FROM old_bets AS o));
  END IF;
  RETURN NULL;
END
$$;
CREATE TRIGGER bets_counted AFTER INSERT ON bets
  REFERENCING NEW TABLE AS new_bets FOR EACH STATEMENT EXECUTE FUNCTION bets_counted();
CREATE TRIGGER bets_uncounted AFTER DELETE ON bets
  REFERENCING OLD TABLE AS old_bets FOR EACH STATEMENT EXECUTE FUNCTION bets_counted();
CREATE TRIGGER bets_recounted AFTER UPDATE ON bets
  REFERENCING OLD TABLE AS old_bets NEW TABLE AS new_bets FOR EACH STATEMENT EXECUTE FUNCTION bets_counted();

-- The history follows a renamed player, as in the file: the rename's own
-- transaction moves the player's bets to the new Name (bets_recounted moves
-- the totals) and drops the old Name's emptied totals.
CREATE FUNCTION players_renamed() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  UPDATE bets SET Player = NEW.Name WHERE Player = OLD.Name;
  DELETE FROM player_totals
    WHERE Player = OLD.Name AND NOT EXISTS (SELECT 1 FROM bets WHERE Player = OLD.Name);
  RETURN NULL;
END
$$;
CREATE TRIGGER players_renamed AFTER UPDATE OF Name ON players
  FOR EACH ROW WHEN (NEW.Name IS DISTINCT FROM OLD.Name) EXECUTE FUNCTION players_renamed();
