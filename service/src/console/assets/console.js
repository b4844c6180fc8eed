// Progressive enhancement only: a chosen CSV file is read into the text
// field, so the form stays one urlencoded post; without script, paste it.
document.addEventListener("DOMContentLoaded", () => {
  const file = document.getElementById("csv-file");
  const text = document.getElementById("csv");
  if (!file || !text) return;
  file.addEventListener("change", () => {
    if (file.files.length > 0) file.files[0].text().then((t) => { text.value = t; });
  });
});
