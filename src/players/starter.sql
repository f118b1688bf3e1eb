INSERT INTO players (Name, Password, Cash) VALUES ('Computer', '', 10000000);
