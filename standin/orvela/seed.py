#!/usr/bin/env python3
"""Seed data of the stand-in Orvela database, always the same for the same arguments.

  seed.py                      SQL for about 50 clients, 2,000 patients and their guide texts
  seed.py --large N > f.tsv    N more patients as tab-separated rows (ids from 100001 on),
                               for LOAD DATA (the benchmark data set)

Rows the tests rely on (everything else is drawn from a fixed random sequence):
  client MARTIN        tel 0556123456, teldom 0556987654, gsm 0611223344, fax 0556123457,
                       sda 0556990001, bip 12, twelve guide titles, one with an apostrophe
  client D'ARGENSON    tel 0147223344, sda 0147990002, bip 34 (a name with an apostrophe)
  client LEFÈVRE       tel 0388451200, sda 0388990003, bip 56 (a name with an accent)
  client SAINT MARTIN  tel 0240125566, sda 0240990004, bip 78 (a name with a blank)
  patient 123          DUPONT Jean, client MARTIN, tel 0612345678, no fax (NULL)
  patient 124          DUPONT Marie, client MARTIN, no tel (NULL), fax 0556778899
  patient 125          N'DIAYE Awa, client D'ARGENSON, tel 0147556677, fax 0147556678
"""
import random
import sys

SEED = 20240305
N_CLIENTS = 50
N_PATIENTS = 2000
LARGE_FIRST_ID = 100001

SURNAMES = """MARTIN BERNARD THOMAS PETIT ROBERT RICHARD DURAND DUBOIS MOREAU LAURENT SIMON MICHEL
LEFEBVRE LEROY ROUX DAVID BERTRAND MOREL FOURNIER GIRARD BONNET DUPONT LAMBERT FONTAINE ROUSSEAU
VINCENT MULLER LEFÈVRE FAURE ANDRÉ MERCIER BLANC GUÉRIN BOYER GARNIER CHEVALIER FRANÇOIS LEGRAND
GAUTHIER GARCIA PERRIN ROBIN CLÉMENT MORIN NICOLAS HENRY ROUSSEL MATHIEU GAUTIER MASSON MARCHAND
DUVAL DENIS DUMONT MARIE LEMAIRE NOËL MEYER DUFOUR MEUNIER BRUN BLANCHARD GIRAUD JOLY RIVIÈRE LUCAS
BRUNET GAILLARD BARBIER ARNAUD MARTINEZ GÉRARD ROCHE RENARD SCHMITT ROY LEROUX COLIN VIDAL CARON
PICARD ROGER FABRE AUBERT LEMOINE RENAUD DUMAS LACROIX OLIVIER PHILIPPE BOURGEOIS PIERRE BENOÎT
REY LECLERC PAYET ROLLAND LECLERCQ GUILLAUME LECOMTE LÓPEZ JEAN DUPUY GUILLOT HUBERT BERGER CARPENTIER
SANCHEZ DUPUIS MOULIN LOUIS DESCHAMPS HUET VASSEUR PEREZ BOUCHER FLEURY ROYER KLEIN JACQUET ADAM
PARIS POIRIER MARTY AUBRY GUYOT CARRÉ CHARLES RENAULT CHARPENTIER MÉNARD MAILLARD BARON BERTIN
BAILLY HERVÉ SCHNEIDER FERNANDEZ LE_GALL COLLET LÉGER BOUVIER JULIEN PRÉVOST MILLET PERROT DANIEL
LE_ROUX COUSIN GERMAIN BRETON BESSON LANGLOIS RÉMY LE_GOFF PELLETIER LÉVÊQUE PERRIER LEBLANC BARRÉ
LEBRUN MARCHAL WEBER MALLET HAMON BOULANGER JACOB MONNIER MICHAUD RODRIGUEZ GUICHARD GILLET ÉTIENNE
GRONDIN POULAIN TESSIER CHEVALLIER COLLIN CHAUVIN DA_SILVA BOUCHET GAY LEMAÎTRE BÉNARD MARÉCHAL
HUMBERT REYNAUD ANTOINE HOARAU PERRET BARTHÉLEMY CORDIER PICHON LEJEUNE GILBERT LAMY DELAUNAY
PASQUIER CARLIER LAPORTE D'ALMEIDA N'GUYEN O'NEILL D'ORNANO""".split()
SURNAMES = [s.replace("_", " ") for s in SURNAMES]

FIRST_NAMES = """Jean Marie Pierre Michel Philippe Nathalie Isabelle Sylvie Catherine Françoise Alain
Patrick Nicolas Christophe Stéphane Sophie Christine Valérie Sandrine Frédéric Laurent Éric David
Céline Julien Olivier Thierry Anne Véronique Camille Léa Manon Chloé Emma Inès Jade Louise Lucas
Hugo Théo Nathan Louis Gabriel Arthur Raphaël Jules Zoé Élodie Aurélie Hélène Jérôme Benoît Gaëlle
Noémie Maëlys Loïc Anaïs Agnès Josiane Marcel René Gisèle Raymonde Jean-Luc Marie-Claude
Jean-François Anne-Sophie""".split()

STREETS = """rue de la République|avenue Jean Jaurès|rue Victor Hugo|boulevard Gambetta|rue Pasteur
|place de l'Église|rue du Général de Gaulle|chemin des Vignes|impasse des Lilas|allée des Chênes
|rue de l'Hôtel de Ville|cours Lafayette|quai des Chartrons|rue Sainte-Catherine|avenue de la Gare
|rue des Écoles|route de Toulouse|rue d'Alsace|place du Marché|rue Émile Zola""".replace("\n", "").split("|")

# Towns with their postcode and the first two digits of their fixed-line numbers.
TOWNS = [("Bordeaux", "33000", "05"), ("Mérignac", "33700", "05"), ("Pessac", "33600", "05"),
         ("Toulouse", "31000", "05"), ("Paris", "75011", "01"), ("Boulogne-Billancourt", "92100", "01"),
         ("Lyon", "69003", "04"), ("Villeurbanne", "69100", "04"), ("Marseille", "13008", "04"),
         ("Nantes", "44000", "02"), ("Rennes", "35000", "02"), ("Strasbourg", "67000", "03"),
         ("Lille", "59000", "03"), ("Nice", "06000", "04"), ("Montpellier", "34000", "04"),
         ("Saint-Étienne", "42000", "04"), ("Angoulême", "16000", "05"), ("Besançon", "25000", "03")]

ACTIVITIES = ["Médecin généraliste", "Cabinet infirmier", "Masseur-kinésithérapeute", "Chirurgien-dentiste",
              "Ostéopathe", "Pédiatre", "Cabinet d'avocats", "Office notarial", "Plombier chauffagiste",
              "Électricien", "Agence immobilière", "Orthophoniste", "Podologue", "Sage-femme",
              "Dermatologue", "Vétérinaire", "Psychologue", "Expert-comptable", "Serrurier", "Ambulances"]

GUIDE_POOL = [
    ("Horaires d'ouverture", "Du lundi au vendredi de 8h30 à 12h et de 14h à 19h.\nLe samedi matin sur rendez-vous uniquement."),
    ("Prise de rendez-vous", "Proposer le premier créneau libre.\nNe jamais donner de rendez-vous le mercredi après-midi."),
    ("Conduite à tenir en cas d'urgence", "Si l'appelant décrit une urgence vitale, lui dire d'appeler le 15.\nPrévenir ensuite le client sur son portable."),
    ("Tarifs", "Consultation : 26,50 €.\nVisite à domicile : 36,50 € (majoration de nuit après 20h)."),
    ("Congés", "Fermé du 1er au 21 août.\nRemplaçant : voir la fiche « Remplaçant »."),
    ("Remplaçant", "Pendant les congés, le Dr Morel assure les urgences au 05 56 44 12 12."),
    ("Adresse du cabinet", "Entrée par la cour, 2e étage, ascenseur à gauche.\nParking gratuit devant l'immeuble."),
    ("Messages urgents", "Envoyer un SMS au client pour tout message marqué urgent.\nNe pas rappeler l'appelant avant l'accord du client."),
    ("Renouvellement d'ordonnance", "Pas de renouvellement par téléphone.\nL'appelant doit prendre rendez-vous."),
    ("Visites à domicile", "Uniquement pour les patients de plus de 75 ans ou alités.\nNoter l'adresse complète et le code d'entrée."),
    ("Accès handicapés", "Le cabinet est de plain-pied, accès par la rampe côté rue."),
    ("Documents à fournir", "Carte Vitale, carte de mutuelle et ordonnance d'origine."),
    ("Moyens de paiement", "Chèques, espèces et carte bancaire.\nPas de tiers payant sauf ALD."),
    ("Numéros utiles", "Pharmacie de garde : 32 37.\nSOS Médecins : 36 24."),
    ("Consignes de l'après-midi", "L'après-midi, transférer les appels des laboratoires vers le portable."),
    ("Devis", "Les devis sont gratuits ; prendre nom, adresse et nature des travaux."),
    ("Dépannage le week-end", "Astreinte le samedi jusqu'à 18h.\nLe dimanche, urgences seulement (fuite, panne de chauffage)."),
    ("Secrétariat", "Le client rappelle les messages à 12h30 et à 18h."),
]

MARTIN_TITLES = ["Accès handicapés", "Adresse du cabinet", "Congés", "Conduite à tenir en cas d'urgence",
                 "Documents à fournir", "Horaires d'ouverture", "Messages urgents", "Moyens de paiement",
                 "Numéros utiles", "Prise de rendez-vous", "Remplaçant", "Tarifs"]

FIXED_CLIENTS = [
    # nom, raison sociale, activité, tel, teldom, gsm, fax, sda, bip, ville index
    ("MARTIN", "Dr Paul Martin", "Médecin généraliste", "0556123456", "0556987654", "0611223344",
     "0556123457", "0556990001", "12", 0),
    ("D'ARGENSON", "SCP d'Argenson et Associés", "Cabinet d'avocats", "0147223344", None, "0678451236",
     "0147223345", "0147990002", "34", 4),
    ("LEFÈVRE", "Plomberie Lefèvre", "Plombier chauffagiste", "0388451200", "0388451299", "0645127788",
     None, "0388990003", "56", 11),
    ("SAINT MARTIN", "Cabinet infirmier Saint Martin", "Cabinet infirmier", "0240125566", None,
     "0766123490", None, "0240990004", "78", 9),
]

FIXED_PATIENTS = {
    123: ("MARTIN", "DUPONT", "Jean", "0612345678", None, "12 rue des Lilas, 33000 Bordeaux", None),
    124: ("MARTIN", "DUPONT", "Marie", None, "0556778899", "12 rue des Lilas, 33000 Bordeaux", None),
    125: ("D'ARGENSON", "N'DIAYE", "Awa", "0147556677", "0147556678", "3 place de l'Église, 75011 Paris",
          "awa.ndiaye@example.fr"),
}


def sql(v):
    if v is None:
        return "NULL"
    return "'" + str(v).replace("\\", "\\\\").replace("'", "\\'").replace("\n", "\\n") + "'"


def ascii_fold(s):
    table = str.maketrans("ÀÂÄÇÉÈÊËÎÏÔÖÙÛÜàâäçéèêëîïôöùûüŸÿ", "AAACEEEEIIOOUUUaaaceeeeiioouuuYy")
    return s.translate(table).replace("Œ", "OE").replace("œ", "oe")


class Numbers:
    """Unique French numbers: fixed lines by area, mobiles on 06 and 07."""

    def __init__(self, rng, taken):
        self.rng = rng
        self.taken = set(taken)

    def _draw(self, prefix):
        while True:
            k = 10 - len(prefix)
            n = prefix + f"{self.rng.randrange(10 ** k):0{k}d}"
            if n not in self.taken:
                self.taken.add(n)
                return n

    def fixed(self, area):
        return self._draw(area + str(self.rng.randrange(1, 10)))

    def mobile(self):
        return self._draw(self.rng.choice(["06", "07"]))


def fixed_numbers():
    out = []
    for c in FIXED_CLIENTS:
        out += [x for x in c[3:8] if x]
    for p in FIXED_PATIENTS.values():
        out += [x for x in p[3:5] if x]
    return out


def address(rng):
    town, cp, _ = rng.choice(TOWNS)
    return f"{rng.randrange(1, 140)} {rng.choice(STREETS)}, {cp} {town}"


def email(rng, prenom, nom):
    local = ascii_fold(f"{prenom}.{nom}").lower().replace(" ", "").replace("'", "")
    return f"{local}@{rng.choice(['orange.fr', 'free.fr', 'laposte.net', 'gmail.com', 'wanadoo.fr'])}"


def make_clients(rng, numbers):
    clients = []
    for (nom, rs, act, tel, teldom, gsm, fax, sda, bip, t) in FIXED_CLIENTS:
        town, cp, _ = TOWNS[t]
        clients.append(dict(nom=nom, raison_sociale=rs, activite=act, tel=tel, teldom=teldom, gsm=gsm, fax=fax,
                            sda=sda, bip=bip, adresse=f"{rng.randrange(1, 90)} {rng.choice(STREETS)}, {cp} {town}",
                            email=ascii_fold(nom).lower().replace(" ", "").replace("'", "") + "@example.fr"))
    used = {c["nom"] for c in clients}
    sda_next = 5
    while len(clients) < N_CLIENTS:
        nom = rng.choice(SURNAMES)
        if nom in used:
            continue
        used.add(nom)
        town, cp, area = rng.choice(TOWNS)
        act = rng.choice(ACTIVITIES)
        prenom = rng.choice(FIRST_NAMES)
        clients.append(dict(
            nom=nom, raison_sociale=f"{act} {prenom} {nom.title()}", activite=act,
            tel=numbers.fixed(area), teldom=numbers.fixed(area) if rng.random() < 0.6 else None,
            gsm=numbers.mobile(), fax=numbers.fixed(area) if rng.random() < 0.4 else None,
            sda=f"{area}{rng.randrange(1, 10)}899{sda_next:04d}", bip=str(10 + len(clients)),
            adresse=f"{rng.randrange(1, 140)} {rng.choice(STREETS)}, {cp} {town}",
            email=email(rng, prenom, nom)))
        sda_next += 1
    return clients


def patient_row(rng, numbers, pid, client_names):
    nom = rng.choice(SURNAMES)
    prenom = rng.choice(FIRST_NAMES)
    _, _, area = rng.choice(TOWNS)
    r = rng.random()
    tel = numbers.mobile() if r < 0.55 else numbers.fixed(area) if r < 0.97 else None
    fax = numbers.fixed(area) if rng.random() < 0.12 else None
    mail = email(rng, prenom, nom) if rng.random() < 0.3 else None
    return (pid, rng.choice(client_names), nom, prenom, tel, fax, address(rng), mail)


def emit_sql(out):
    rng = random.Random(SEED)
    numbers = Numbers(rng, fixed_numbers())
    clients = make_clients(rng, numbers)
    names = [c["nom"] for c in clients]
    w = out.write
    w("-- Generated by standin/orvela/seed.py; do not edit.\nSET NAMES utf8mb4;\nUSE orvela5;\n")
    cols = ["nom", "raison_sociale", "activite", "tel", "teldom", "gsm", "fax", "sda", "bip", "adresse", "email"]
    w("INSERT INTO clients (" + ",".join(cols) + ") VALUES\n")
    w(",\n".join("(" + ",".join(sql(c[k]) for k in cols) + ")" for c in clients) + ";\n")

    rows = []
    for pid in range(1, N_PATIENTS + 1):
        if pid in FIXED_PATIENTS:
            rows.append((pid,) + FIXED_PATIENTS[pid])
        else:
            rows.append(patient_row(rng, numbers, pid, names))
    for i in range(0, len(rows), 500):
        w("INSERT INTO patients (id,client,nom,prenom,tel,fax,adresse,email) VALUES\n")
        w(",\n".join("(" + ",".join(sql(v) for v in r) + ")" for r in rows[i:i + 500]) + ";\n")

    pool = dict(GUIDE_POOL)
    guide = []
    for c in clients:
        if c["nom"] == "MARTIN":
            titles = MARTIN_TITLES
        else:
            titles = rng.sample([t for t, _ in GUIDE_POOL], rng.randrange(2, 8))
        guide += [(c["nom"], t, pool[t]) for t in titles]
    w("INSERT INTO guide (client,titre,texte) VALUES\n")
    w(",\n".join(f"({sql(a)},{sql(b)},{sql(t)})" for a, b, t in guide) + ";\n")


def emit_large(out, count):
    rng = random.Random(SEED + count)
    numbers = Numbers(rng, fixed_numbers())
    clients = make_clients(random.Random(SEED), Numbers(random.Random(SEED), fixed_numbers()))
    names = [c["nom"] for c in clients]
    w = out.write
    for pid in range(LARGE_FIRST_ID, LARGE_FIRST_ID + count):
        r = patient_row(rng, numbers, pid, names)
        w("\t".join("\\N" if v is None else str(v) for v in r) + "\n")


def main(argv):
    if len(argv) == 3 and argv[1] == "--large":
        emit_large(sys.stdout, int(argv[2]))
    elif len(argv) == 1:
        emit_sql(sys.stdout)
    else:
        sys.stderr.write(__doc__)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
