// The one Node call the tests make (reading a stylesheet); the page itself never runs on Node.
declare module "node:fs" {
  export function readFileSync(path: URL | string, encoding: "utf8"): string;
}
