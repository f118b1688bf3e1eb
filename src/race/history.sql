-- The race history, kept in table.db beside players. The game creates these
-- tables when it opens a file that lacks them; the records of players are
-- never touched (the one trigger on players only follows a rename, and the
-- one index on them serves the standings).

-- One row per finished race, in the order they finished.
--   StartedAt  when the race started: Unix time in milliseconds (UTC)
--   Seed       the seed of the race's Pcg32, the 64 bits stored as a signed
--              integer (seeds of 2^63 and above read back negative)
--   Winner     the winning runner in stepping order:
--              0 red, 1 yellow, 2 white, 3 navy
--   Ticks      timer ticks from the start to the finish
--   Token      the race's own random key, set by the copy of the game that
--              ran it, so a settlement whose commit went unanswered can be
--              looked for; NULL in races stored before it was kept
CREATE TABLE IF NOT EXISTS races (
  Id        INTEGER PRIMARY KEY,
  StartedAt INTEGER NOT NULL,
  Seed      INTEGER NOT NULL,
  Winner    INTEGER NOT NULL CHECK (Winner BETWEEN 0 AND 3),
  Ticks     INTEGER NOT NULL CHECK (Ticks >= 1),
  Token     TEXT
);

-- One row per settled bet, written in the same transaction as the player's
-- new Cash, so a bet is here exactly when its settlement was stored.
--   RaceId     the race it was settled against
--   Player     the player's Name at the time
--   Colour     the text of the player's colour box ("Белый", ...)
--   Stake      the text of the stake entry (" 10")
--   Won        1 when the player backed the winner, else 0
--   CashBefore, CashAfter
--              the player's Cash before and after, in ten-thousandths
--   Seat       the row of the main window it was settled for: 1 or 2; NULL
--              in bets stored before it was kept
CREATE TABLE IF NOT EXISTS bets (
  Id         INTEGER PRIMARY KEY,
  RaceId     INTEGER NOT NULL REFERENCES races (Id),
  Player     TEXT    NOT NULL,
  Colour     TEXT    NOT NULL,
  Stake      TEXT    NOT NULL,
  Won        INTEGER NOT NULL CHECK (Won IN (0, 1)),
  CashBefore INTEGER NOT NULL,
  CashAfter  INTEGER NOT NULL,
  Seat       INTEGER CHECK (Seat IN (1, 2))
);
CREATE INDEX IF NOT EXISTS bets_by_race ON bets (RaceId);
CREATE INDEX IF NOT EXISTS bets_by_player ON bets (Player, RaceId);
-- A race and a seat are settled at most once.
CREATE UNIQUE INDEX IF NOT EXISTS races_by_token ON races (Token);
CREATE UNIQUE INDEX IF NOT EXISTS bets_by_seat ON bets (RaceId, Seat);

-- Running totals for the statistics window, so that it reads one row per
-- player and per runner however long the history grows. The triggers below
-- keep them in step with every insert, update and delete of races and bets,
-- whoever makes it; a file whose totals are dropped gets them recounted the
-- next time the game opens it.
--   player_totals: per Player of bets, the races bet on (distinct RaceId),
--                  bets won, bets lost, and the sum of CashAfter - CashBefore
--   winner_totals: per Winner of races, the races won
CREATE TABLE IF NOT EXISTS player_totals (
  Player TEXT    PRIMARY KEY,
  Races  INTEGER NOT NULL,
  Wins   INTEGER NOT NULL,
  Losses INTEGER NOT NULL,
  Net    INTEGER NOT NULL
) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS winner_totals (
  Winner INTEGER PRIMARY KEY,
  Races  INTEGER NOT NULL
);

-- The statistics window's standings, highest cash first and ties in the
-- table's order (the rowid follows each entry), read a screenful at a time.
CREATE INDEX IF NOT EXISTS players_by_cash ON players (Cash DESC);

CREATE TRIGGER IF NOT EXISTS races_counted AFTER INSERT ON races BEGIN
  INSERT INTO winner_totals (Winner, Races) VALUES (NEW.Winner, 1)
    ON CONFLICT (Winner) DO UPDATE SET Races = Races + 1;
END;
CREATE TRIGGER IF NOT EXISTS races_uncounted AFTER DELETE ON races BEGIN
  UPDATE winner_totals SET Races = Races - 1 WHERE Winner = OLD.Winner;
END;
CREATE TRIGGER IF NOT EXISTS races_recounted AFTER UPDATE OF Winner ON races BEGIN
  UPDATE winner_totals SET Races = Races - 1 WHERE Winner = OLD.Winner;
  INSERT INTO winner_totals (Winner, Races) VALUES (NEW.Winner, 1)
    ON CONFLICT (Winner) DO UPDATE SET Races = Races + 1;
END;

-- A race counts for a player while at least one bet of the player on it is
-- left; the row being written is left out of that test by its Id.
CREATE TRIGGER IF NOT EXISTS bets_counted AFTER INSERT ON bets BEGIN
  INSERT INTO player_totals (Player, Races, Wins, Losses, Net)
    VALUES (NEW.Player,
            NOT EXISTS (SELECT 1 FROM bets WHERE Player = NEW.Player AND RaceId = NEW.RaceId AND Id <> NEW.Id),
            NEW.Won, 1 - NEW.Won, NEW.CashAfter - NEW.CashBefore)
    ON CONFLICT (Player) DO UPDATE SET Races = Races + excluded.Races, Wins = Wins + excluded.Wins,
      Losses = Losses + excluded.Losses, Net = Net + excluded.Net;
END;
CREATE TRIGGER IF NOT EXISTS bets_uncounted AFTER DELETE ON bets BEGIN
  UPDATE player_totals
    SET Races = Races - NOT EXISTS (SELECT 1 FROM bets WHERE Player = OLD.Player AND RaceId = OLD.RaceId),
        Wins = Wins - OLD.Won, Losses = Losses - (1 - OLD.Won), Net = Net - (OLD.CashAfter - OLD.CashBefore)
    WHERE Player = OLD.Player;
END;
CREATE TRIGGER IF NOT EXISTS bets_recounted AFTER UPDATE ON bets BEGIN
  UPDATE player_totals
    SET Races = Races - NOT EXISTS (SELECT 1 FROM bets
                                    WHERE Player = OLD.Player AND RaceId = OLD.RaceId AND Id <> NEW.Id),
        Wins = Wins - OLD.Won, Losses = Losses - (1 - OLD.Won), Net = Net - (OLD.CashAfter - OLD.CashBefore)
    WHERE Player = OLD.Player;
  INSERT INTO player_totals (Player, Races, Wins, Losses, Net)
    VALUES (NEW.Player,
            NOT EXISTS (SELECT 1 FROM bets WHERE Player = NEW.Player AND RaceId = NEW.RaceId AND Id <> NEW.Id),
            NEW.Won, 1 - NEW.Won, NEW.CashAfter - NEW.CashBefore)
    ON CONFLICT (Player) DO UPDATE SET Races = Races + excluded.Races, Wins = Wins + excluded.Wins,
      Losses = Losses + excluded.Losses, Net = Net + excluded.Net;
END;

-- The history follows a renamed player: the rename's own transaction moves
-- the player's bets to the new Name (bets_recounted moves the totals) and
-- drops the old Name's emptied totals. A name that a deleted player's bets
-- still carry joins that history, as a new player of that name would.
CREATE TRIGGER IF NOT EXISTS players_renamed AFTER UPDATE OF Name ON players
  WHEN NEW.Name IS NOT NULL AND OLD.Name IS NOT NEW.Name BEGIN
  UPDATE bets SET Player = NEW.Name WHERE Player = OLD.Name;
  DELETE FROM player_totals
    WHERE Player = OLD.Name AND NOT EXISTS (SELECT 1 FROM bets WHERE Player = OLD.Name);
END;
