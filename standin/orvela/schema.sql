-- Databases of the stand-in Orvela server and of the voice server.
-- Column types and the columns beyond those the navigator reads are the stand-in's own.
DROP DATABASE IF EXISTS orvela5;
CREATE DATABASE orvela5 CHARACTER SET utf8mb4 COLLATE utf8mb4_general_ci;
USE orvela5;

-- The service's clients. `sda` is the direct-dial number that identifies the client called;
-- `bip` is the business code put before the numbers dialled for the client.
CREATE TABLE clients (
  id INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  nom VARCHAR(64) NOT NULL,
  raison_sociale VARCHAR(128),
  activite VARCHAR(64),
  tel VARCHAR(20),
  teldom VARCHAR(20),
  gsm VARCHAR(20),
  fax VARCHAR(20),
  sda VARCHAR(20),
  bip VARCHAR(8),
  adresse VARCHAR(160),
  email VARCHAR(96),
  UNIQUE KEY clients_nom (nom),
  KEY clients_tel (tel),
  KEY clients_teldom (teldom),
  KEY clients_gsm (gsm),
  KEY clients_sda (sda)
) ENGINE=InnoDB;

-- The clients' own customers.
CREATE TABLE patients (
  id INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  client VARCHAR(64) NOT NULL,
  nom VARCHAR(64) NOT NULL,
  prenom VARCHAR(64),
  tel VARCHAR(20),
  fax VARCHAR(20),
  adresse VARCHAR(160),
  email VARCHAR(96),
  KEY patients_tel (tel),
  KEY patients_fax (fax),
  KEY patients_client (client)
) ENGINE=InnoDB;

-- Per-client guide texts.
CREATE TABLE guide (
  id INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  client VARCHAR(64) NOT NULL,
  titre VARCHAR(96) NOT NULL,
  texte TEXT,
  UNIQUE KEY guide_client_titre (client, titre)
) ENGINE=InnoDB;

-- Call reports received by /cgi-bin/kalmo.pl.
CREATE TABLE appels (
  id INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  recu DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  base VARCHAR(64),
  item VARCHAR(16),
  tel VARCHAR(32),
  pat VARCHAR(8),
  idpat VARCHAR(16)
) ENGINE=InnoDB;

-- The voice server writes one row per extension with a call to show.
DROP DATABASE IF EXISTS dumora_1;
CREATE DATABASE dumora_1 CHARACTER SET utf8mb4 COLLATE utf8mb4_general_ci;
USE dumora_1;
CREATE TABLE orvela_5 (
  id_appel INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  appelant VARCHAR(32),            -- the caller's number preceded by one character
  sda VARCHAR(20),                 -- the number called
  num_agent VARCHAR(16) NOT NULL,  -- the extension
  recu DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  KEY orvela_5_agent (num_agent)
) ENGINE=InnoDB;
