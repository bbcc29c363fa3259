"""What a game can store: more than the web view's default of 1 GiB a site,
counted by navigator.storage.estimate(), and kept when it asks persist()."""

import os

from harness import REPORT_JS, WORK, AppTestCase, page

GIB = 1 << 30
MIB = 1 << 20

STORE = page(REPORT_JS + """<script>
function request(r) { return new Promise((ok, no) => { r.onsuccess = () => ok(r.result);
                                                       r.onerror = () => no(r.error); }); }
async function main() {
  const persisted = await navigator.storage.persist();
  const open = indexedDB.open('game', 1);
  open.onupgradeneeded = () => open.result.createObjectStore('assets');
  const db = await request(open);
  for (let i = 0; i < COUNT; i++) {
    const chunk = new Uint8Array(SIZE).fill(i + 1);
    await new Promise((ok, no) => { const t = db.transaction('assets', 'readwrite');
      t.objectStore('assets').put(chunk, i); t.oncomplete = ok; t.onerror = () => no(t.error);
      t.onabort = () => no(t.error || new Error('write ' + i + ' aborted')); });
  }
  const estimate = await navigator.storage.estimate();
  report('stored', {persist: persisted, persisted: await navigator.storage.persisted(),
                    usage: estimate.usage, quota: estimate.quota});
}
main().catch(e => report('stored', {error: String(e)}));
</script>""".replace("COUNT", "20").replace("SIZE", str(64 * MIB)), title="Varnholt")


class Storage(AppTestCase):
    def test_a_game_stores_more_than_a_gib_counts_it_and_keeps_it(self):
        disk = os.statvfs(WORK)
        self.assertGreater(disk.f_bavail * disk.f_frsize, 4 * GIB, "the test needs 4 GiB free")
        self.standin.routes["/play"] = (200, {}, STORE)
        run = self.app().start()
        stored = self.standin.wait_report("stored", timeout=240)
        self.assertNotIn("error", stored, stored)
        self.assertGreater(stored["usage"], 20 * 64 * MIB, stored)
        # The web view answers a quota that grows with the use.
        self.assertGreater(stored["quota"], stored["usage"], stored)
        self.assertEqual((stored["persist"], stored["persisted"]), (True, True), stored)
        self.assertIsNone(run.process.poll(), run.errors())
