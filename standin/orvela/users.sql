-- root reaches the server over TCP with an empty password; the voice server has its own user.
CREATE USER IF NOT EXISTS 'root'@'%' IDENTIFIED BY '';
GRANT ALL PRIVILEGES ON *.* TO 'root'@'%' WITH GRANT OPTION;
CREATE USER IF NOT EXISTS 'dumora_user'@'%' IDENTIFIED BY '408317';
GRANT SELECT, INSERT, UPDATE, DELETE ON dumora_1.* TO 'dumora_user'@'%';
FLUSH PRIVILEGES;
