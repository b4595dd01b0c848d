// The browser tests' build of the window script: the console itself, plus the frame hook below.
// Built apart from the product bundle (which never imports this folder) and put in place of
// console.js only by the browser tests.
import "../main";
import "./hook";
