// Every page of the console, with what the org cache keeps of them: loaded after the first
// screen has painted (the frame waits for them before it draws a page), so the window's start
// parses only the frame and the sign-in screens.
import "../orgslots";

import "./devices";
import "./overview";
// Connect to network and Audit
import "./connect";
import "./audit";
import "./firewall";
import "./nat";
import "./sites";
// Join codes and Add a device
import "./joincodes";
import "./settings";
import "./people";
import "./tags";
// Sharing between orgs
import "./sharing";
import "./bug";
